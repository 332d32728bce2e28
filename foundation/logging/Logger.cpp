#include "foundation/logging/Logger.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"

namespace {

constexpr char kIdentifier[] = "UVR";
constexpr char kLogFileName[] = "RZApp.log";
constexpr char kBuildVersion[] = "10.0.0.254";
constexpr size_t kMessageBufferSize = 1024;

// The levels of the enable flags, in flag order. Verbosity v (1..6) sets the
// level kLevels[6 - v].
constexpr kivo::Log_Level kLevels[] = {kivo::TRACE, kivo::DEBUG, kivo::INFO,
                                       kivo::WARN,  kivo::ERROR, kivo::FATAL};
constexpr int kLevelCount = 6;

}  // namespace

Logger* Logger::getInstance() {
  static Logger instance;
  return &instance;
}

Logger::Logger()
    : kivo::Logger(kIdentifier), target_(std::make_unique<kivo::LogTargetDefault>(kIdentifier)) {
  // ~/Library and ~/Library/Logs (0700) come first: the flag is keyed by the
  // home folder, which must exist.
  std::string logs;
  kivo::getTempPath(logs);
  fileOperationFlagMade_ = fileOperationFlag_.createFlag();
  // The level before the file: the markers applied are those of "KIVO.log".
  target_->setLogLevel(kivo::INFO);
  target_->setLogFile(kLogFileName, nullptr);
  core_->registerTarget(target_.get());
  sessionId_ = core_->generateSessionId();
  mode_ = kIdentifier;
}

Logger::~Logger() {
  fileOperationFlag_.finalizeFlag();
  core_->unregisterTarget(target_.get());
}

void Logger::setLogLevel(int verbosity, const char* subDomain, const char* sessionId) {
  if (verbosity >= 1 && verbosity <= kLevelCount) {
    target_->setLogLevel(kLevels[kLevelCount - verbosity]);
  }
  // The target's level, which marker files may have lowered.
  const kivo::Log_Level level = target_->getLogLevel();
  for (int i = 0; i < kLevelCount; ++i) {
    if (level <= kLevels[i]) enabled_[i] = true;
  }
  if (sessionId != nullptr) sessionId_ = sessionId;
  if (subDomain == nullptr) return;
  setSubDomain(subDomain);
  const std::string component = currentComponent();
  char message[kMessageBufferSize];
  std::snprintf(message, sizeof message, "Build Version - %s", kBuildVersion);
  sendMessageToKIVOLogger(kivo::INFO, subDomain, subDomain, subDomain, component.c_str(), "", "",
                          message);
  std::snprintf(message, sizeof message, "Logging Level verbosity Set  to %d", verbosity);
  sendMessageToKIVOLogger(kivo::INFO, subDomain, subDomain, subDomain, component.c_str(), "", "",
                          message);
}

#define LOGGER_FORWARD(level)                   \
  do {                                          \
    va_list args;                               \
    va_start(args, format);                     \
    logEnabled(level, component, format, args); \
    va_end(args);                               \
  } while (false)

void Logger::logTrace(const char* component, const char* format, ...) {
  LOGGER_FORWARD(kivo::TRACE);
}

void Logger::logDebug(const char* component, const char* format, ...) {
  LOGGER_FORWARD(kivo::DEBUG);
}

void Logger::logInfo(const char* component, const char* format, ...) { LOGGER_FORWARD(kivo::INFO); }

void Logger::logWarn(const char* component, const char* format, ...) { LOGGER_FORWARD(kivo::WARN); }

void Logger::logError(const char* component, const char* format, ...) {
  LOGGER_FORWARD(kivo::ERROR);
}

void Logger::logFatal(const char* component, const char* format, ...) {
  LOGGER_FORWARD(kivo::FATAL);
}

#undef LOGGER_FORWARD

void Logger::sendMessageToKIVOLogger(kivo::Log_Level level, const char* sessionId, const char* mode,
                                     const char* subDomain, const char* component,
                                     const char* text1, const char* text2, const char* message) {
  if (message == nullptr) return;
  // A flag that could not be made (its set is one this process must not use),
  // or that another process keeps past its bound, does not silence the log:
  // the target's own file lock still orders lines.
  const bool flagged = fileOperationFlagMade_ && fileOperationFlag_.startFileOperation();
  core_->log(kIdentifier, level, sessionId, mode, subDomain, component, text1, text2, message, 0);
  if (flagged) fileOperationFlag_.endFileOperation();
}

void Logger::logEnabled(kivo::Log_Level level, const char* component, const char* format,
                        va_list args) {
  if (component == nullptr || format == nullptr || !isEnabled(level)) return;
  char message[kMessageBufferSize];
  va_list copy;
  va_copy(copy, args);
  const size_t length = kivo::getLogMessage(message, sizeof message, format, &copy);
  va_end(copy);
  if (length == 0) message[0] = '\0';
  const std::string subDomain = currentSubDomain();
  sendMessageToKIVOLogger(level, sessionId_.c_str(), mode_.c_str(), subDomain.c_str(), component,
                          "", "", message);
}

bool Logger::isEnabled(kivo::Log_Level level) const {
  for (int i = 0; i < kLevelCount; ++i) {
    if (kLevels[i] == level) return enabled_[i];
  }
  return false;
}
