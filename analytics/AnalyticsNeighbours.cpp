/*
 * Keeps the process-wide neighbours pointer, which Use sets and Current reads. When no neighbours
 * are named, Current returns a fallback object whose every fact is empty, false, zero or null.
 */
#include "analytics/AnalyticsNeighbours.h"

#include <atomic>

namespace {

// The facts of a process that named no neighbours: all empty.
class NoNeighbours : public AnalyticsNeighbours {
 public:
  kivo::AbstractLogger* applicationLogger() override { return nullptr; }
  RunFacts runFacts() override { return {}; }
  SessionFacts sessionFacts() override { return {}; }
  // No GUID is made here, so the flag reports that this run created none.
  std::string contextGuid(bool& createdByInstaller) override {
    createdByInstaller = false;
    return "";
  }
  std::string workflowIdOfFile(int) override { return ""; }
  uint32_t currentScreen() override { return 0; }
  bool welcomeShowsSsoInfo() override { return false; }
  bool installHelperLaunched() override { return false; }
};

// Atomic so that a sending thread loading it sees a whole pointer; Use stores it only while no
// thread sends.
std::atomic<AnalyticsNeighbours*> g_neighbours{nullptr};

}  // namespace

void AnalyticsNeighbours::Use(AnalyticsNeighbours* neighbours) { g_neighbours.store(neighbours); }

AnalyticsNeighbours& AnalyticsNeighbours::Current() {
  // A function-local static is built on first use, so Current never returns a null reference.
  static NoNeighbours none;
  AnalyticsNeighbours* neighbours = g_neighbours.load();
  return neighbours != nullptr ? *neighbours : none;
}
