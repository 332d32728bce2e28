#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

#include "foundation/utils/AbstractLogger.h"

namespace kivo {

class LoggingCore;

// A logger: an identifier that selects the registered targets, and four
// context texts carried on every line. Unset texts are empty. The sub-domain
// and component may be set and logged with from any thread; a caller that
// needs its own texts on its line holds its own lock around setSubDomain/
// setComponent and the call that logs.
//
// For the owner of a log file, which makes its logger and its target: the
// application context's application logger ("DIZ.log", written through
// LogMessageFn) and the preferences store's Logger ("RZApp.log"). Code that
// only writes lines uses its layer's call instead (LogComponent, UtilityLog,
// or the preferences store's Logger).
class Logger : public AbstractLogger {
 public:
  // A null argument leaves its field empty. Bound to LoggingCore::getInstance.
  Logger(const char* identifier, const char* sessionId, const char* mode, const char* subDomain,
         const char* component);
  explicit Logger(const char* identifier);
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // False, and no change, for a null text.
  bool setSubDomain(const char* text);
  bool setComponent(const char* text);

  void trace(const char* format, ...) override KIVO_PRINTF(2, 3);
  void debug(const char* format, ...) override KIVO_PRINTF(2, 3);
  void info(const char* format, ...) override KIVO_PRINTF(2, 3);
  void warn(const char* text, const char* format, ...) override KIVO_PRINTF(3, 4);
  void error(const char* text, const char* format, ...) override KIVO_PRINTF(3, 4);
  void fatal(const char* text, const char* format, ...) override KIVO_PRINTF(3, 4);
  void log(Log_Level level, const char* text1, const char* text2, const char* format, ...) override
      KIVO_PRINTF(5, 6);
  void logit(Log_Level level, const char* text1, const char* text2, const char* format,
             va_list args) override;
  // The component given replaces the logger's own for this one line.
  void logTrace(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  void logDebug(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  void logInfo(const char* component, const char* format, ...) override KIVO_PRINTF(3, 4);
  // The preferences store's Logger hides these three with its own
  // (component, format, ...) forms on purpose: its calls with a text argument
  // must not resolve here. GCC reports the hiding at these lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  void logWarn(const char* component, const char* text, const char* format, ...) override
      KIVO_PRINTF(4, 5);
  void logError(const char* component, const char* text, const char* format, ...) override
      KIVO_PRINTF(4, 5);
  void logFatal(const char* component, const char* text, const char* format, ...) override
      KIVO_PRINTF(4, 5);
#pragma GCC diagnostic pop

 protected:
  // One line under `component` through the core; nothing for a null component
  // or format.
  void logComponent(Log_Level level, const char* component, const char* text, const char* format,
                    va_list args);
  // The sub-domain and the component as they are now.
  std::string currentSubDomain() const;
  std::string currentComponent() const;
  // Both at once, so that a line never pairs one caller's sub-domain with
  // another's component.
  void currentTags(std::string& subDomain, std::string& component) const;

  LoggingCore* core_;
  std::string sessionId_;
  std::string mode_;
  std::string identifier_;  // selects the targets

 private:
  mutable std::mutex contextLock_;
  std::string subDomain_;  // guarded by contextLock_
  std::string component_;  // guarded by contextLock_
};

}  // namespace kivo
