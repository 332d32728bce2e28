#pragma once

#include <memory>

#include "foundation/logging/KivoLogger.h"
#include "foundation/utils/ORVBinarySemaphore.h"

namespace kivo {
class LogTargetDefault;
}

// The preferences store's log "RZApp.log" (identifier "UVR"), one per process:
// the store (prefs/) and its C-style helpers (NativeUtils, NativeFileUtils)
// write their lines with Logger::getInstance()->logInfo(component, ...) and
// the like; nothing else writes here.
// Nothing is written from logTrace..logFatal until setLogLevel has been called.
// Every line is written under a cross-process file-operation flag when the
// flag can be had; never dropped for it.
class Logger : public kivo::Logger {
 public:
  // Created on first use (its folders resolved then), destroyed at exit.
  static Logger* getInstance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // verbosity 1..6 sets the level FATAL..TRACE (other values leave it); a
  // non-null subDomain or sessionId replaces the field, and a subDomain also
  // writes the build version and the verbosity.
  void setLogLevel(int verbosity, const char* subDomain, const char* sessionId);

  // Each formats into at most 1022 characters and writes the line when its
  // level is enabled; component and format are required.
  void logTrace(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  void logDebug(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  void logInfo(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  // These hide kivo::Logger's (component, text, format, ...) forms on purpose
  // (those stay reachable through a kivo::AbstractLogger pointer): un-hidden,
  // a call here with a text argument would resolve to them. Clang reports the
  // hiding at these lines, GCC at kivo::Logger's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  void logWarn(const char* component, const char* format, ...) KIVO_PRINTF(3, 4);
  void logError(const char* component, const char* format, ...) KIVO_PRINTF(3, 4);
  void logFatal(const char* component, const char* format, ...) KIVO_PRINTF(3, 4);
#pragma GCC diagnostic pop

  // Writes `message` unchanged (never used as a format) under the flag, or
  // without it when the flag cannot be had within its bound.
  void sendMessageToKIVOLogger(kivo::Log_Level level, const char* sessionId, const char* mode,
                               const char* subDomain, const char* component, const char* text1,
                               const char* text2, const char* message);

 private:
  Logger();
  ~Logger() override;

  void logEnabled(kivo::Log_Level level, const char* component, const char* format, va_list args);
  bool isEnabled(kivo::Log_Level level) const;

  std::unique_ptr<kivo::LogTargetDefault> target_;
  ORVLoggingFileOperationFlag fileOperationFlag_;
  bool fileOperationFlagMade_ = false;  // set once, at construction
  // One per level, TRACE to FATAL; once set, a flag stays set.
  bool enabled_[6] = {false, false, false, false, false, false};
};
