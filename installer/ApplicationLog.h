#pragma once

namespace kivo {
class Logger;
}

// The application log's end of the program-wide log function, for the
// application context alone: it points g_logMessageFn (ComponentLog.h) at
// LogMessageFn and the utilities' hook (UtilityLog.h) at UtilityLogMessageFn,
// then attaches its application logger here. Other code logs with
// LogComponent.

// The program-wide log function: level (kivo::Log_Level), sub-domain, the
// caller's component tag, an unused text, an error tag ("" or e.g.
// "InitError"), then a printf format and its arguments. Writes through the
// attached application logger, which stamps the line with the sub-domain, the
// component and the error tag; while none is attached the message is dropped.
// Safe to call from any thread: one lock keeps each call's tags and line
// together. Returns 0.
int LogMessageFn(int level, const char* subDomain, const char* component, const char* text,
                 const char* errorTag, const char* format, ...);

// The same, in the shape of the foundation utilities' hook
// (kivoUtilsLogMessageFnPtr): level, sub-domain ("KIVOUtils"), component, two
// texts of which the second is taken as the error tag, then the format and
// its arguments. Lines written while the thread writes a line are dropped.
void UtilityLogMessageFn(int level, const char* subDomain, const char* component, const char* text1,
                         const char* text2, const char* format, ...);

// Which logger LogMessageFn and UtilityLogMessageFn write through.
class ApplicationLog {
 public:
  // `logger` is not owned and must outlive the attachment.
  static void Attach(kivo::Logger* logger);
  // Once this returns, no LogMessageFn call uses the logger attached before.
  static void Detach();
};
