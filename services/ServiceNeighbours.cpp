/*
 * Keeps the process's neighbours in one atomic pointer; when none is named, Current() falls back
 * to a static object whose facts and credentials are all empty.
 */
#include "services/ServiceNeighbours.h"

#include <atomic>

namespace {

// The facts of a process that named no neighbours: all empty.
class NoNeighbours : public ServiceNeighbours {
 public:
  RunFacts runFacts() override { return {}; }
  void proxyCredentials(std::string& user, std::string& password) override {
    user.clear();
    password.clear();
  }
};

std::atomic<ServiceNeighbours*> g_neighbours{nullptr};

}  // namespace

void ServiceNeighbours::Use(ServiceNeighbours* neighbours) { g_neighbours.store(neighbours); }

ServiceNeighbours& ServiceNeighbours::Current() {
  // Built on the first call and kept for the process, so the reference returned in the fallback
  // case stays valid.
  static NoNeighbours none;
  ServiceNeighbours* neighbours = g_neighbours.load();
  return neighbours != nullptr ? *neighbours : none;
}
