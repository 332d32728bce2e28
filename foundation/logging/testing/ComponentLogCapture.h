#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging/ComponentLog.h"

namespace testing_support {

// Points the program-wide log function at a recorder while alive, and gives
// the earlier function back after. Lines may come from any thread.
class ComponentLogCapture {
 public:
  struct Line {
    int level;
    std::string component;
    std::string message;
    std::string subDomain;  // "" when none was given
  };

  ComponentLogCapture() : previous_(g_logMessageFn.load()) {
    clear();
    g_logMessageFn.store(&Record);
  }
  ~ComponentLogCapture() { g_logMessageFn.store(previous_); }
  ComponentLogCapture(const ComponentLogCapture&) = delete;
  ComponentLogCapture& operator=(const ComponentLogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> hold(Mutex());
    return Lines();
  }
  // The level of the first line whose message is `message`; -1 when none.
  int levelOf(const std::string& message) const {
    for (const Line& line : lines())
      if (line.message == message) return line.level;
    return -1;
  }
  // Each line as "<level> <component> <message>", for comparing a whole log.
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines())
      texts.push_back(std::to_string(line.level) + " " + line.component + " " + line.message);
    return texts;
  }
  // A line "<level> <component> <message>" was logged.
  bool logged(const std::string& text) const {
    for (const std::string& line : texts())
      if (line == text) return true;
    return false;
  }
  bool anyLineContains(const std::string& part) const {
    for (const std::string& line : texts())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  static int Record(int level, const char* subDomain, const char* component, const char*,
                    const char*, const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().push_back({level, component != nullptr ? component : "", buffer,
                       subDomain != nullptr ? subDomain : ""});
    return 0;
  }

  LogMessageFunction previous_;
};

}  // namespace testing_support
