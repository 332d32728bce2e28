/*
 * Routes program-wide log calls to one attached logger under a single lock. Attach sets or clears
 * that logger. LogMessageFn drops the message when no logger is attached or the format is null.
 * The sub-domain and component are set on the shared logger and the message is written inside the
 * same lock, so concurrent callers cannot mix each other's settings.
 */
#include "app/ApplicationLog.h"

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

}  // namespace

int LogMessageFn(int level, const char* subDomain, const char* component, const char* /*text*/,
                 const char* errorTag, const char* format, ...) {
  if (format == nullptr) return 0;
  std::lock_guard<std::mutex> hold(LogLock());
  if (g_attachedLogger == nullptr) return 0;
  g_attachedLogger->setSubDomain(OrEmpty(subDomain));
  g_attachedLogger->setComponent(OrEmpty(component));
  va_list args;
  va_start(args, format);
  g_attachedLogger->logit(static_cast<kivo::Log_Level>(level), OrEmpty(errorTag),
                          OrEmpty(subDomain), format, args);
  va_end(args);
  return 0;
}

void ApplicationLog::Attach(kivo::Logger* logger) {
  std::lock_guard<std::mutex> hold(LogLock());
  g_attachedLogger = logger;
}

void ApplicationLog::Detach() { Attach(nullptr); }
