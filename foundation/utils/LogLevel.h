#pragma once

namespace kivo {

// A line passes a target when its level is at least the target's level.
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
