#pragma once

#include "analytics/AnalyticsNeighbours.h"

class ApplicationContext;

// The analytics wrappers' neighbours in the installer: the application
// context's flags and values, its launch configuration, the sign-in client,
// the workflow manager and the view mediator. Owned by the context, which
// names it to the wrappers while it lives; the workflow manager and the
// mediator may be missing (their facts are then empty).
class ProductAnalyticsNeighbours : public AnalyticsNeighbours {
 public:
  explicit ProductAnalyticsNeighbours(ApplicationContext& context);

  kivo::AbstractLogger* applicationLogger() override;
  RunFacts runFacts() override;
  SessionFacts sessionFacts() override;
  std::string contextGuid(bool& createdByInstaller) override;
  std::string workflowIdOfFile(int kind) override;
  uint32_t currentScreen() override;
  bool welcomeShowsSsoInfo() override;
  bool installHelperLaunched() override;

 private:
  ApplicationContext& context_;
};
