/*
 * Formats printf-style lines and passes them to the shared logger at five levels; Warn and Error
 * also pass a field name. With no logger registered, each call returns before reading its
 * arguments.
 */
#include "packages/PackageLog.h"

#include <cstdarg>
#include <string>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/LoggerBridge.h"

namespace {

// The logger's printf-style operations take the formatted line as "%s", so
// a line holding "%" is written as it stands.
#define PACKAGE_LOG_LINE(call)                                                  \
  do {                                                                          \
    kivo::AbstractLogger* logger = LoggerBridge::GetInstance()->getLoggerPtr(); \
    if (logger == nullptr) return;                                              \
    va_list args;                                                               \
    va_start(args, format);                                                     \
    const std::string line = KIVOUtils::FormatStringV(format, args);            \
    va_end(args);                                                               \
    call;                                                                       \
  } while (false)

}  // namespace

// va_start needs the enclosing variadic function and its last named parameter, `format`. So the
// shared steps are a macro expanded in each function rather than a called helper.
void PackageLog::Trace(const char* format, ...) {
  PACKAGE_LOG_LINE(logger->trace("%s", line.c_str()));
}

void PackageLog::Debug(const char* format, ...) {
  PACKAGE_LOG_LINE(logger->debug("%s", line.c_str()));
}

void PackageLog::Info(const char* format, ...) {
  PACKAGE_LOG_LINE(logger->info("%s", line.c_str()));
}

// The field goes to the logger unchanged; only `format` and its arguments are formatted into the
// line.
void PackageLog::Warn(const char* field, const char* format, ...) {
  PACKAGE_LOG_LINE(logger->warn(field, "%s", line.c_str()));
}

void PackageLog::Error(const char* field, const char* format, ...) {
  PACKAGE_LOG_LINE(logger->error(field, "%s", line.c_str()));
}
