#pragma once

#include "foundation/utils/AbstractLogger.h"

// How the package download manager logs: through the client's logger that
// LoggerBridge holds, nothing while it holds none. Warnings and errors carry
// a field naming the class or step ("Asset", "Validator", ...). A line is
// formatted only when a logger is set.
class PackageLog {
 public:
  static void Trace(const char* format, ...) KIVO_PRINTF(1, 2);
  static void Debug(const char* format, ...) KIVO_PRINTF(1, 2);
  static void Info(const char* format, ...) KIVO_PRINTF(1, 2);
  static void Warn(const char* field, const char* format, ...) KIVO_PRINTF(2, 3);
  static void Error(const char* field, const char* format, ...) KIVO_PRINTF(2, 3);
};
