#pragma once

#include "services/ServiceNeighbours.h"

class ApplicationContext;

// The service clients' neighbours in the installer: the application
// context's proxy credentials and locale, and its launch configuration's
// values and service addresses. Owned by the context, which names it to the
// clients while it lives.
class ProductServiceNeighbours : public ServiceNeighbours {
 public:
  explicit ProductServiceNeighbours(ApplicationContext& context);

  RunFacts runFacts() override;
  void proxyCredentials(std::string& user, std::string& password) override;

 private:
  ApplicationContext& context_;
};
