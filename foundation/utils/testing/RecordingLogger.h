/*
 * A test logger that records each call as a level, a first text and a formatted message. Every
 * variadic override reaches Keep through RECORDING_LOGGER_KEEP, which starts the argument list
 * from the parameter named format. logit instead hands its va_list straight to Keep. Keep formats
 * outside the mutex and appends under it, and Lines copies the list under the same mutex.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/AbstractLogger.h"

namespace testing_support {

// Formats the calling operation's arguments into one kept line.
#define RECORDING_LOGGER_KEEP(level, text) \
  do {                                     \
    va_list args;                          \
    va_start(args, format);                \
    Keep(level, text, format, args);       \
    va_end(args);                          \
  } while (false)

// A kivo::AbstractLogger that keeps every line it is given, for tests to
// read. Safe to call from several threads.
class RecordingLogger : public kivo::AbstractLogger {
 public:
  struct Line {
    kivo::Log_Level level;
    std::string text;  // the component or first text, "" when none
    std::string message;
  };

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    // A copy is returned, so a test reads a fixed snapshot while other threads go on logging.
    return lines_;
  }

  void trace(const char* format, ...) override { RECORDING_LOGGER_KEEP(kivo::TRACE, nullptr); }
  void debug(const char* format, ...) override { RECORDING_LOGGER_KEEP(kivo::DEBUG, nullptr); }
  void info(const char* format, ...) override { RECORDING_LOGGER_KEEP(kivo::INFO, nullptr); }
  void warn(const char* text, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::WARN, text);
  }
  void error(const char* text, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::ERROR, text);
  }
  void fatal(const char* text, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::FATAL, text);
  }
  // The second text parameter is ignored; only text1 is kept as the line's text.
  void log(kivo::Log_Level level, const char* text1, const char*, const char* format,
           ...) override {
    RECORDING_LOGGER_KEEP(level, text1);
  }
  // The caller owns va_start and va_end for args, so it is consumed exactly once here.
  void logit(kivo::Log_Level level, const char* text1, const char*, const char* format,
             va_list args) override {
    Keep(level, text1, format, args);
  }
  void logTrace(const char* component, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::TRACE, component);
  }
  void logDebug(const char* component, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::DEBUG, component);
  }
  void logInfo(const char* component, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::INFO, component);
  }
  void logWarn(const char* component, const char*, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::WARN, component);
  }
  void logError(const char* component, const char*, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::ERROR, component);
  }
  void logFatal(const char* component, const char*, const char* format, ...) override {
    RECORDING_LOGGER_KEEP(kivo::FATAL, component);
  }

 private:
  void Keep(kivo::Log_Level level, const char* text, const char* format, va_list args) {
    char buffer[8192];
    // A message longer than 8191 bytes is cut off, and a null format gives an empty message.
    std::vsnprintf(buffer, sizeof buffer, format != nullptr ? format : "", args);
    std::lock_guard<std::mutex> hold(mutex_);
    // A null text is kept as "", so tests can compare the field without checking for null.
    lines_.push_back({level, text != nullptr ? text : "", buffer});
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

#undef RECORDING_LOGGER_KEEP

}  // namespace testing_support
