#include "foundation/utils/UtilityLog.h"

#include <string>

#include "foundation/utils/FormatString.h"

KivoUtilsLogMessageFn kivoUtilsLogMessageFnPtr = nullptr;
kivo::AbstractLogger* kivoUtilsLogger = nullptr;

namespace KIVOUtils {

void SetUtilityLogHooks(KivoUtilsLogMessageFn function, kivo::AbstractLogger* logger) {
  kivoUtilsLogMessageFnPtr = function;
  kivoUtilsLogger = logger;
}

void UtilityLog(void* logger, kivo::Log_Level level, const char* component, const char* format,
                ...) {
  auto* target = static_cast<kivo::AbstractLogger*>(logger);
  if (target == nullptr && kivoUtilsLogMessageFnPtr == nullptr) target = kivoUtilsLogger;
  if (target == nullptr && kivoUtilsLogMessageFnPtr == nullptr) return;

  va_list args;
  va_start(args, format);
  const std::string message = FormatStringV(format, args);
  va_end(args);

  if (target != nullptr) {
    target->log(level, "", component, "%s", message.c_str());
  } else {
    kivoUtilsLogMessageFnPtr(level, "KIVOUtils", component, "", "", "%s", message.c_str());
  }
}

}  // namespace KIVOUtils
