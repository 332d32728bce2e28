/*
 * Captures what the utilities log through their fallback hook into one process-wide list. The
 * constructor clears that list and installs Record as the hook, and the destructor removes the
 * hook again. The list and its mutex are function-local statics because Record is passed as a
 * plain function pointer with no object to reach. For the same reason only one capture may be
 * alive at a time.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/UtilityLog.h"

namespace testing_support {

struct CapturedLine {
  int level;
  std::string component;
  std::string message;
};

// Captures what the utilities log through their fallback hook while alive.
// One at a time per process.
class UtilityLogCapture {
 public:
  UtilityLogCapture() {
    lines().clear();
    KIVOUtils::SetUtilityLogHooks(&Record, nullptr);
  }
  ~UtilityLogCapture() { KIVOUtils::SetUtilityLogHooks(nullptr, nullptr); }

  std::vector<CapturedLine> Lines() const {
    std::lock_guard<std::mutex> hold(mutex());
    return lines();
  }

  // True when some line at `level` contains `text`.
  bool Has(int level, const std::string& text) const {
    for (const auto& line : Lines())
      if (line.level == level && line.message.find(text) != std::string::npos) return true;
    return false;
  }
  bool HasAtAnyLevel(const std::string& text) const {
    for (const auto& line : Lines())
      if (line.message.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::vector<CapturedLine>& lines() {
    static std::vector<CapturedLine> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void Record(int level, const char*, const char* component, const char*, const char*,
                     const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(mutex());
    // A null component is stored as ""; a message longer than 8191 bytes is cut off by the fixed
    // buffer.
    lines().push_back({level, component ? component : "", buffer});
  }
};

}  // namespace testing_support
