#pragma once

#include <atomic>

// The log call of every layer above foundation: the preferences store's
// proxy-credentials wrapper, analytics, services, packages, the application
// core, the view, messaging and the installer. A line goes to the program-wide
// log function, which the application context points at LogMessageFn
// (installer/ApplicationLog.h): it lands in the application log "DIZ.log"
// under the sub-domain "RARU" and the caller's component. While no function
// is set, or no application logger is attached, the line is dropped.

// level (kivo::Log_Level), sub-domain, component tag, an unused text, an error
// tag ("" or e.g. "InitError"), then a printf format and its arguments.
using LogMessageFunction = int (*)(int level, const char* subDomain, const char* component,
                                   const char* text, const char* errorTag, const char* format, ...);

// The program-wide log function. Null until the application context sets it;
// tests may point it at their own. Read once per line, so it may be changed
// while other threads log.
extern std::atomic<LogMessageFunction> g_logMessageFn;

// The sub-domain every caller passes: "RARU".
extern const char* const g_logSubDomain;

// One line under `component`. `errorTag` is "" or a short tag such as
// "InitError". Arguments follow printf's rules for `format`: pass texts as C
// strings.
template <typename... Args>
void LogComponent(int level, const char* component, const char* errorTag, const char* format,
                  Args... args) {
  const LogMessageFunction function = g_logMessageFn.load();
  if (function != nullptr)
    function(level, g_logSubDomain, component, "", errorTag, format, args...);
}
