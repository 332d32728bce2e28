#pragma once

namespace kivo {

// The levels every log call takes (as `int` through LogComponent and the
// hooks). A line passes a target when its level is at least the target's.
enum Log_Level {
  TRACE = 10,
  DEBUG = 20,
  INFO = 30,
  WARN = 40,
  ERROR = 50,
  FATAL = 60,
  NONE = 70,
};

}  // namespace kivo
