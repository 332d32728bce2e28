#pragma once

#include <string>

#include "services/ServiceNeighbours.h"

namespace testing_support {

// Neighbours with the facts a test gives, named for the process while alive.
class FakeServiceNeighbours : public ServiceNeighbours {
 public:
  FakeServiceNeighbours() { Use(this); }
  ~FakeServiceNeighbours() override { Use(nullptr); }
  FakeServiceNeighbours(const FakeServiceNeighbours&) = delete;
  FakeServiceNeighbours& operator=(const FakeServiceNeighbours&) = delete;

  RunFacts runFacts() override { return facts; }
  void proxyCredentials(std::string& user, std::string& password) override {
    user = proxyUser;
    password = proxyPassword;
  }

  RunFacts facts;
  std::string proxyUser;
  std::string proxyPassword;
};

}  // namespace testing_support
