#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "app/LogMessage.h"

namespace testing_support {

// Points the program-wide log hook at a recorder while alive.
class ComponentLogCapture {
 public:
  struct Line {
    int level;
    std::string component;
    std::string message;
    std::string subDomain;  // "" when none was given
  };

  ComponentLogCapture() {
    Lines().clear();
    g_logMessageFn = &Record;
  }
  ~ComponentLogCapture() { g_logMessageFn = nullptr; }
  ComponentLogCapture(const ComponentLogCapture&) = delete;
  ComponentLogCapture& operator=(const ComponentLogCapture&) = delete;

  const std::vector<Line>& lines() const { return Lines(); }
  // The level of the first line whose message is `message`; -1 when none.
  int levelOf(const std::string& message) const {
    for (const Line& line : Lines())
      if (line.message == message) return line.level;
    return -1;
  }
  // Each line as "<level> <component> <message>", for comparing a whole log.
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const Line& line : Lines())
      texts.push_back(std::to_string(line.level) + " " + line.component + " " + line.message);
    return texts;
  }
  void clear() { Lines().clear(); }

 private:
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
    Lines().push_back({level, component, buffer, subDomain != nullptr ? subDomain : ""});
    return 0;
  }
};

}  // namespace testing_support
