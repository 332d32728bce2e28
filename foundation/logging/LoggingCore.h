#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/utils/LogLevel.h"

namespace kivo {

class LogTargetBase;

// Routes lines by logger identifier to the targets registered under it, in
// registration order. The core does not own targets: it raises and lowers
// their reference counts; owners unregister, then delete. Used by loggers and
// by the owners of log targets (the application context, the preferences
// store's Logger); nothing else calls it.
class LoggingCore {
 public:
  // Created on first use, destroyed at process exit.
  static LoggingCore* getInstance();

  LoggingCore(const LoggingCore&) = delete;
  LoggingCore& operator=(const LoggingCore&) = delete;

  bool registerTarget(LogTargetBase* target);
  bool unregisterTarget(LogTargetBase* target);

  // Formats `format` with `args` in each target. `timeMs` 0 means now.
  void log(const char* identifier, Log_Level level, const char* sessionId, const char* mode,
           const char* subDomain, const char* component, const char* text1, const char* text2,
           const char* format, va_list args, uint64_t timeMs);
  // Writes `format` unchanged, as the message.
  void log(const char* identifier, Log_Level level, const char* sessionId, const char* mode,
           const char* subDomain, const char* component, const char* text1, const char* text2,
           const char* format, uint64_t timeMs);

  // The process id as decimal text.
  std::string generateSessionId() const;

 private:
  LoggingCore() = default;
  ~LoggingCore() = default;

  void dispatch(const char* identifier, Log_Level level, const char* sessionId, const char* mode,
                const char* subDomain, const char* component, const char* text1, const char* text2,
                const char* format, va_list* args, uint64_t timeMs);

  // Held while a line is written, so a target is never unregistered (and
  // deleted) under a writer. Targets must not log through the core.
  std::mutex mutex_;
  std::map<std::string, std::vector<LogTargetBase*>> targets_;  // guarded by mutex_
};

}  // namespace kivo
