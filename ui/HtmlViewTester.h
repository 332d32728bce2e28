#pragma once

#include <cstdint>
#include <string>

class HtmlView;

// A tester of the interface, outside the product: when one is installed
// before the windowed mediator is made, the mediator hands it its views as
// it makes them ("main", "vek", "vekType3"), and the tester may drive them.
// Test builds of the installer install one; the product never does.
//
// Threads: main thread, except initializeTester (the mediator's maker's).
class HtmlViewTester {
 public:
  virtual ~HtmlViewTester() = default;
  virtual void initializeTester(int argc, char** argv) = 0;
  virtual void registerHTMLView(const std::string& name, HtmlView& view) = 0;
  virtual void finalizeTester() = 0;
  // The clock of the minutes-left estimate, in whole seconds, given the
  // system's `now`; a tester may run it faster, so a short install shows
  // estimates. Any thread.
  virtual int64_t progressClock(int64_t now) { return now; }

  // The process's tester; null when none. Installed before the mediator is
  // made; outlives it.
  static void Install(HtmlViewTester* tester) { Slot() = tester; }
  static HtmlViewTester* Installed() { return Slot(); }

 private:
  static HtmlViewTester*& Slot() {
    static HtmlViewTester* tester = nullptr;
    return tester;
  }
};
