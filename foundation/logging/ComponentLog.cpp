/*
 * Storage for the program-wide log function, null until set, and the shared sub-domain.
 */
#include "foundation/logging/ComponentLog.h"

std::atomic<LogMessageFunction> g_logMessageFn{nullptr};

const char* const g_logSubDomain = "RARU";
