#pragma once

#include <filesystem>
#include <string>

#include "download/GDELogger.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace testing_support {

// A temporary root for a test of the download engine. The engine's log is
// process-wide: it is shut down when the root goes, so the next test's log
// is made in that test's own root.
class EngineRoot {
 public:
  EngineRoot() {
    GDELogger::shutdown();
    std::filesystem::create_directories(root_.Under("work"));
  }
  ~EngineRoot() { GDELogger::shutdown(); }
  EngineRoot(const EngineRoot&) = delete;
  EngineRoot& operator=(const EngineRoot&) = delete;

  const TempRoot& root() const { return root_; }
  // `relative` below a folder of the root made for the test's own files.
  std::string File(const std::string& relative) const { return root_.Under("work/" + relative); }
  // The engine's log as written so far.
  static std::string Log() { return ReadFile(GDELogger::logFolder() + "/ZIV.log"); }

 private:
  TempRoot root_;
};

}  // namespace testing_support
