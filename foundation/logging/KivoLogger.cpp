/*
 * Logger turns each variadic call into a va_list through KIVO_FORWARD and sends it down one of two
 * paths. logit stamps the line with the logger's own sub-domain and component. logComponent uses
 * the caller's component for that one line. Both read the lock-guarded tags into local strings and
 * pass them, with the identifier, session id and mode fixed at construction, to the LoggingCore
 * instance. The three component calls that take a text drop a line whose text is null, while warn,
 * error and fatal log it with an empty text.
 */
#include "foundation/logging/KivoLogger.h"

#include "foundation/logging/LoggingCore.h"

namespace kivo {
namespace {

// Null becomes "", so no std::string is built from null and the core is never handed a null text.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The core is looked up once, and the texts are copied, so the caller's buffers need not outlive
// the logger.
Logger::Logger(const char* identifier, const char* sessionId, const char* mode,
               const char* subDomain, const char* component)
    : core_(LoggingCore::getInstance()),
      sessionId_(orEmpty(sessionId)),
      mode_(orEmpty(mode)),
      identifier_(orEmpty(identifier)),
      subDomain_(orEmpty(subDomain)),
      component_(orEmpty(component)) {}

Logger::Logger(const char* identifier) : Logger(identifier, nullptr, nullptr, nullptr, nullptr) {}

Logger::~Logger() = default;

// Writes take contextLock_, the same lock the readers below take, so a line never reads a
// half-assigned string.
bool Logger::setSubDomain(const char* text) {
  if (text == nullptr) return false;
  std::lock_guard<std::mutex> hold(contextLock_);
  subDomain_ = text;
  return true;
}

bool Logger::setComponent(const char* text) {
  if (text == nullptr) return false;
  std::lock_guard<std::mutex> hold(contextLock_);
  component_ = text;
  return true;
}

std::string Logger::currentSubDomain() const {
  std::lock_guard<std::mutex> hold(contextLock_);
  return subDomain_;
}

std::string Logger::currentComponent() const {
  std::lock_guard<std::mutex> hold(contextLock_);
  return component_;
}

void Logger::currentTags(std::string& subDomain, std::string& component) const {
  std::lock_guard<std::mutex> hold(contextLock_);
  subDomain = subDomain_;
  component = component_;
}

// va_start needs the enclosing function's last named parameter, so every function using this macro
// must call it format; args is valid only inside call.
#define KIVO_FORWARD(call)  \
  do {                      \
    va_list args;           \
    va_start(args, format); \
    call;                   \
    va_end(args);           \
  } while (false)

void Logger::trace(const char* format, ...) { KIVO_FORWARD(logit(TRACE, "", "", format, args)); }

void Logger::debug(const char* format, ...) { KIVO_FORWARD(logit(DEBUG, "", "", format, args)); }

void Logger::info(const char* format, ...) { KIVO_FORWARD(logit(INFO, "", "", format, args)); }

void Logger::warn(const char* text, const char* format, ...) {
  KIVO_FORWARD(logit(WARN, orEmpty(text), "", format, args));
}

void Logger::error(const char* text, const char* format, ...) {
  KIVO_FORWARD(logit(ERROR, orEmpty(text), "", format, args));
}

void Logger::fatal(const char* text, const char* format, ...) {
  KIVO_FORWARD(logit(FATAL, orEmpty(text), "", format, args));
}

void Logger::log(Log_Level level, const char* text1, const char* text2, const char* format, ...) {
  KIVO_FORWARD(logit(level, orEmpty(text1), orEmpty(text2), format, args));
}

void Logger::logit(Log_Level level, const char* text1, const char* text2, const char* format,
                   va_list args) {
  // A null format drops the line before any lock is taken.
  if (format == nullptr) return;
  std::string subDomainNow, componentNow;
  // These copies live until core_->log returns, so the c_str pointers stay valid even if another
  // thread sets new tags meanwhile.
  currentTags(subDomainNow, componentNow);
  core_->log(identifier_.c_str(), level, sessionId_.c_str(), mode_.c_str(), subDomainNow.c_str(),
             componentNow.c_str(), orEmpty(text1), orEmpty(text2), format, args, 0);
}

void Logger::logTrace(const char* component, const char* format, ...) {
  KIVO_FORWARD(logComponent(TRACE, component, "", format, args));
}

void Logger::logDebug(const char* component, const char* format, ...) {
  KIVO_FORWARD(logComponent(DEBUG, component, "", format, args));
}

void Logger::logInfo(const char* component, const char* format, ...) {
  KIVO_FORWARD(logComponent(INFO, component, "", format, args));
}

void Logger::logWarn(const char* component, const char* text, const char* format, ...) {
  // Unlike warn, a null text drops the whole line here instead of becoming empty.
  if (text == nullptr) return;
  KIVO_FORWARD(logComponent(WARN, component, text, format, args));
}

void Logger::logError(const char* component, const char* text, const char* format, ...) {
  if (text == nullptr) return;
  KIVO_FORWARD(logComponent(ERROR, component, text, format, args));
}

void Logger::logFatal(const char* component, const char* text, const char* format, ...) {
  if (text == nullptr) return;
  KIVO_FORWARD(logComponent(FATAL, component, text, format, args));
}

#undef KIVO_FORWARD

void Logger::logComponent(Log_Level level, const char* component, const char* text,
                          const char* format, va_list args) {
  if (component == nullptr || format == nullptr) return;
  // Only the sub-domain is read: the logger's own component is ignored, and the second text is
  // always empty on this path.
  const std::string subDomainNow = currentSubDomain();
  core_->log(identifier_.c_str(), level, sessionId_.c_str(), mode_.c_str(), subDomainNow.c_str(),
             component, text, "", format, args, 0);
}

}  // namespace kivo
