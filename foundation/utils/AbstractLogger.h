#pragma once

#include <cstdarg>

#include "foundation/utils/LogLevel.h"

#define KIVO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace kivo {

// The interface callers log through. It lives beside the utilities so that a
// utility can log through a caller's logger (passed as `void*`) without the
// utilities depending on the logging library, which implements it.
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
