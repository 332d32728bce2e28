#pragma once

#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "foundation/utils/LogLevel.h"

namespace kivo {

struct stLogHeader;

// What every log target has: the identifier it serves, its level, its log
// file and stream, and the reference count the logging core keeps. The one
// kind is LogTargetDefault.
// Order of use: construct, setLogFile, setLogLevel, register with the core;
// at the end unregister, then delete. A target's fields are not locked; the
// core serialises the calls that write.
class LogTargetBase {
 public:
  // Opens `stream` for appending on the log file path (symbolic-link checked,
  // never through a link; a new file gets kLogFileMode and its folder's owner).
  virtual bool SetStreamHandle(std::ofstream& stream) = 0;
  virtual ~LogTargetBase();
  // Called by the core; a target refused here is not registered.
  virtual bool onRegisterTarget() = 0;
  virtual bool onUnregisterTarget() = 0;
  // One line: `args` null means none, and `format` is then the message,
  // written unchanged. `timeMs` 0 means now. Failures are not reported.
  virtual bool writeLog(Log_Level level, const char* sessionId, const char* mode,
                        const char* subDomain, const char* component, const char* text1,
                        const char* text2, const char* format, va_list* args, uint64_t timeMs,
                        bool takeLock) = 0;
  // `header` null writes the target's own header.
  virtual bool logHeader(Log_Level level, const char* sessionId, const char* mode,
                         const char* subDomain, const char* component, const stLogHeader* header,
                         bool takeLock) = 0;

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Stores `level`, then lets the marker files of the current file name in
  // the user's log folder raise it.
  void setLogLevel(Log_Level level);
  Log_Level getLogLevel() const { return level_; }
  bool setIdentifier(const char* text);  // false for null
  const std::string& getIdentifier() const { return identifier_; }
  // `name` null or empty keeps the current name; `folder` null or empty means
  // ~/Library/Logs/Quorvane/OQV, made for the console user. False (and the
  // target unusable) when the name is not a plain file name or the file
  // cannot be opened.
  bool setLogFile(const char* name, const char* folder);
  const std::string& getLogFilePath() const { return filePath_; }  // empty until set
  // The path becomes `name` in the user's log folder.
  bool SetStreamPath(const std::string& name);

  int32_t incrementRefCount();
  int32_t decrementRefCount();  // answers the new count
  int32_t getRefCount() const;

 protected:
  explicit LogTargetBase(const char* identifier);

  std::string identifier_;
  const std::string separator_ = " | ";
  std::string fileName_ = "KIVO.log";
  std::string filePath_;  // empty until set
  Log_Level level_ = INFO;
  std::ofstream stream_;
  bool fileUsable_ = true;
  bool registered_ = false;

 private:
  bool defaultLogFolder(std::string& folder) const;

  mutable std::mutex refCountMutex_;
  int32_t refCount_ = 0;  // guarded by refCountMutex_
};

}  // namespace kivo
