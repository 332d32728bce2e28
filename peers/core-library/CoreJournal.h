#pragma once

#include <string>

// The core library peer's journal: one line per call it gets and per answer
// it has from the host, appended to "<root>/tmp/core-library.log", for the
// tests to read. Any thread.
class CoreJournal {
 public:
  static std::string Path();
  static void Write(const std::string& line);
};
