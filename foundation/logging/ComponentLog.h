#pragma once

#include "app/LogMessage.h"

// One line through the program-wide log function, when it is set, under
// `component` with the sub-domain "RARU". `errorTag` is "" or a short tag such
// as "InitError". Arguments follow printf's rules for `format`: pass texts as
// C strings.
template <typename... Args>
void LogComponent(int level, const char* component, const char* errorTag, const char* format,
                  Args... args) {
  if (g_logMessageFn != nullptr)
    g_logMessageFn(level, g_logSubDomain, component, "", errorTag, format, args...);
}
