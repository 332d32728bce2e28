#pragma once

#include <atomic>

#include "foundation/utils/AbstractLogger.h"

// The utilities' fallback log hooks. The application context points the
// function at the application log; tests set them to capture lines. Any
// thread may log while another sets them.
using KivoUtilsLogMessageFn = void (*)(int level, const char* subDomain, const char* component,
                                       const char* text1, const char* text2, const char* format,
                                       ...);
extern "C" std::atomic<KivoUtilsLogMessageFn> kivoUtilsLogMessageFnPtr;
extern "C" std::atomic<kivo::AbstractLogger*> kivoUtilsLogger;

namespace KIVOUtils {

void SetUtilityLogHooks(KivoUtilsLogMessageFn function, kivo::AbstractLogger* logger);

// Sends one line the utilities' way: to `logger` (a kivo::AbstractLogger*) when
// given, else to kivoUtilsLogMessageFnPtr, else to kivoUtilsLogger, else nowhere.
void UtilityLog(void* logger, kivo::Log_Level level, const char* component, const char* format, ...)
    KIVO_PRINTF(4, 5);

}  // namespace KIVOUtils
