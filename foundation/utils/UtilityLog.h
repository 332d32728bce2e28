#pragma once

#include <atomic>

#include "foundation/utils/AbstractLogger.h"

// The log call of the foundation utilities (foundation/utils), which cannot
// reach the program-wide log function: UtilityLog(logger, level, component,
// ...). Outside foundation only the communication bridge uses it, as its lines
// carry the utilities' sub-domain "KIVOUtils".
//
// The utilities' fallback hooks: the application context points the function
// at the application log (UtilityLogMessageFn, installer/ApplicationLog.h);
// nothing sets the logger. Tests set them to capture lines. Any thread may log
// while another sets them.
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
