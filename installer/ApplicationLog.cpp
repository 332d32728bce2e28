#include "installer/ApplicationLog.h"

#include <cstdarg>
#include <mutex>

#include "foundation/logging/KivoLogger.h"

namespace {

// Never destroyed, so threads still logging at exit find it.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

kivo::Logger* g_attachedLogger = nullptr;  // guarded by LogLock()

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

void LogLine(int level, const char* subDomain, const char* component, const char* errorTag,
             const char* format, va_list args) {
  // A line asked for while this thread writes one (a utility the log target
  // uses, reporting through the utilities' hook) is dropped: the lock is not
  // recursive.
  thread_local bool writing = false;
  if (format == nullptr || writing) return;
  std::lock_guard<std::mutex> hold(LogLock());
  if (g_attachedLogger == nullptr) return;
  writing = true;
  g_attachedLogger->setSubDomain(OrEmpty(subDomain));
  g_attachedLogger->setComponent(OrEmpty(component));
  g_attachedLogger->logit(static_cast<kivo::Log_Level>(level), OrEmpty(errorTag),
                          OrEmpty(subDomain), format, args);
  writing = false;
}

}  // namespace

int LogMessageFn(int level, const char* subDomain, const char* component, const char* /*text*/,
                 const char* errorTag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(level, subDomain, component, errorTag, format, args);
  va_end(args);
  return 0;
}

void UtilityLogMessageFn(int level, const char* subDomain, const char* component,
                         const char* /*text1*/, const char* text2, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(level, subDomain, component, text2, format, args);
  va_end(args);
}

void ApplicationLog::Attach(kivo::Logger* logger) {
  std::lock_guard<std::mutex> hold(LogLock());
  g_attachedLogger = logger;
}

void ApplicationLog::Detach() { Attach(nullptr); }
