#pragma once

#include <cstdarg>

#include "foundation/utils/LogLevel.h"

#define KIVO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace kivo {

// The calling interface of a logger object; kivo::Logger implements it. It
// lives beside the utilities so that a utility can write through a logger its
// caller hands it (the `void* logger` argument, e.g. the application logger
// the compatibility check passes to the hardware summary) without the
// utilities depending on the logging library. It is also what LoggerBridge
// holds for the package download manager and what the analytics pipelines are
// given. To write a line, code uses its layer's call (ComponentLog.h,
// UtilityLog.h, or the preferences store's Logger), not this interface.
//
// The slot order is fixed: loggers are handed across library boundaries.
// Objects are never deleted through this interface.
class AbstractLogger {
 public:
  virtual void trace(const char* format, ...) KIVO_PRINTF(2, 3) = 0;
  virtual void debug(const char* format, ...) KIVO_PRINTF(2, 3) = 0;
  virtual void info(const char* format, ...) KIVO_PRINTF(2, 3) = 0;
  virtual void warn(const char* text, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void error(const char* text, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void fatal(const char* text, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void log(Log_Level level, const char* text1, const char* text2, const char* format, ...)
      KIVO_PRINTF(5, 6) = 0;
  virtual void logit(Log_Level level, const char* text1, const char* text2, const char* format,
                     va_list args) = 0;
  virtual void logTrace(const char* component, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void logDebug(const char* component, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void logInfo(const char* component, const char* format, ...) KIVO_PRINTF(3, 4) = 0;
  virtual void logWarn(const char* component, const char* text, const char* format, ...)
      KIVO_PRINTF(4, 5) = 0;
  virtual void logError(const char* component, const char* text, const char* format, ...)
      KIVO_PRINTF(4, 5) = 0;
  virtual void logFatal(const char* component, const char* text, const char* format, ...)
      KIVO_PRINTF(4, 5) = 0;

 protected:
  ~AbstractLogger() = default;
};

}  // namespace kivo
