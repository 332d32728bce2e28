#pragma once

// The program-wide log hook: level (kivo::Log_Level), sub-domain (pass
// g_logSubDomain), component tag, an unused text (pass ""), an error tag ("" or
// e.g. "InitError"), then a printf format and its arguments. Null until the
// application context wires the program-wide log function to it; callers test
// it for null before calling. Tests may point it at their own function.
extern int (*g_logMessageFn)(int level, const char* subDomain, const char* component,
                             const char* text, const char* errorTag, const char* format, ...);

// The sub-domain every caller passes: "RARU".
extern const char* g_logSubDomain;
