/*
 * Routes each utility log line to one sink picked per call: the logger passed in, else the
 * installed function hook, else the installed logger, else nowhere.
 */
#include "foundation/utils/UtilityLog.h"

#include <string>

#include "foundation/utils/FormatString.h"

// Both hooks start null, so nothing is logged until SetUtilityLogHooks installs one.
std::atomic<KivoUtilsLogMessageFn> kivoUtilsLogMessageFnPtr{nullptr};
std::atomic<kivo::AbstractLogger*> kivoUtilsLogger{nullptr};

namespace KIVOUtils {

void SetUtilityLogHooks(KivoUtilsLogMessageFn function, kivo::AbstractLogger* logger) {
  kivoUtilsLogMessageFnPtr = function;
  kivoUtilsLogger = logger;
}

void UtilityLog(void* logger, kivo::Log_Level level, const char* component, const char* format,
                ...) {
  // Each hook read once: another thread may change them meanwhile.
  auto* target = static_cast<kivo::AbstractLogger*>(logger);
  const KivoUtilsLogMessageFn hook = target == nullptr ? kivoUtilsLogMessageFnPtr.load() : nullptr;
  if (target == nullptr && hook == nullptr) target = kivoUtilsLogger.load();
  // Returning before formatting means a call with no sink costs no formatting.
  if (target == nullptr && hook == nullptr) return;

  va_list args;
  va_start(args, format);
  // The message is formatted once and then passed on through "%s", so any '%' in the text is not
  // read a second time as a format.
  const std::string message = FormatStringV(format, args);
  va_end(args);

  if (target != nullptr) {
    target->log(level, "", component, "%s", message.c_str());
  } else {
    hook(level, "KIVOUtils", component, "", "", "%s", message.c_str());
  }
}

}  // namespace KIVOUtils
