#include "app/LogMessage.h"

int (*g_logMessageFn)(int level, const char* subDomain, const char* component, const char* text,
                      const char* errorTag, const char* format, ...) = nullptr;

const char* g_logSubDomain = "RARU";
