/*
 * A test double of AnalyticsNeighbours whose answers come straight from its public fields, which a
 * test sets before or between calls. Construction hands the object to Use and destruction hands it
 * null, so the object's lifetime brackets when it is in use. Copying is deleted, so no second
 * object repeats that call.
 */
#pragma once

#include <string>

#include "analytics/AnalyticsNeighbours.h"

namespace testing_support {

// Facts a test sets, named to the wrappers while alive.
class FakeAnalyticsNeighbours : public AnalyticsNeighbours {
 public:
  FakeAnalyticsNeighbours() { Use(this); }
  ~FakeAnalyticsNeighbours() override { Use(nullptr); }
  FakeAnalyticsNeighbours(const FakeAnalyticsNeighbours&) = delete;
  FakeAnalyticsNeighbours& operator=(const FakeAnalyticsNeighbours&) = delete;

  kivo::AbstractLogger* applicationLogger() override { return nullptr; }
  RunFacts runFacts() override { return run; }
  SessionFacts sessionFacts() override { return session; }
  std::string contextGuid(bool& createdByInstaller) override {
    createdByInstaller = contextCreated;
    return context;
  }
  // Kind 1 answers one fixed GUID and every other kind the other, so a test can tell the two file
  // kinds apart in output.
  std::string workflowIdOfFile(int kind) override {
    return kind == 1 ? "{B0075E7A-2222-3333-4444-555555555555}"
                     : "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
  }
  uint32_t currentScreen() override { return screen; }
  bool welcomeShowsSsoInfo() override { return ssoInfo; }
  bool installHelperLaunched() override { return helperLaunched; }

  RunFacts run;
  SessionFacts session;
  std::string context = "context-guid-1";
  bool contextCreated = false;
  uint32_t screen = 0;
  bool ssoInfo = false;
  bool helperLaunched = false;
};

}  // namespace testing_support
