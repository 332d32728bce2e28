#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/LogTargetBase.h"
#include "foundation/utils/BinaryLock.h"
#include "platform/posix/ScopedFd.h"

namespace kivo {

// A block of lines written at the top of a log: the border, each entry as key
// followed directly by value (in ascending key order), then the footer.
struct stLogHeader {
  std::string border;  // empty: not written
  std::map<std::string, std::string> entries;
  std::string footer;  // empty: not written
  // 0: written as given; otherwise merged into the target's own header first.
  uint64_t number = 0;
};

// The file target, made and registered by the owner of a log file: the
// application context ("DIZ.log") and the preferences store's Logger
// ("RZApp.log"). Lines of every thread and process writing the same file
// are serialised by a cross-process lock keyed by the file's path. The file
// rolls when it outgrows the limit of the target's level (checked at
// registration and then at most once per 900 s), always under that lock; old
// rolled copies are deleted unless "uvr.trace" in the log's folder holds
// exactly "keeplogs". No line is ever dropped for the lock: one that cannot
// have it within a bound (another process keeps it, or its set is one this
// process must not use) is written without it, in one append.
class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char* identifier);
  ~LogTargetDefault() override;

  bool SetStreamHandle(std::ofstream& stream) override;
  bool onRegisterTarget() override;
  bool onUnregisterTarget() override;  // always true
  bool writeLog(Log_Level level, const char* sessionId, const char* mode, const char* subDomain,
                const char* component, const char* text1, const char* text2, const char* format,
                va_list* args, uint64_t timeMs, bool takeLock) override;
  bool logHeader(Log_Level level, const char* sessionId, const char* mode, const char* subDomain,
                 const char* component, const stLogHeader* header, bool takeLock) override;
  // `text` and a newline as one write, straight to the file. After a line
  // that reached the file only in part (a full disk), or on a file that
  // ended inside a line when opened, a newline goes first: no line is ever
  // glued onto a piece of another. False when not all of it was written.
  virtual bool WriteStream(const std::string& text);

  // Rolls the file when it has reached its limit: copies it to the name with
  // the time inserted before the extension, then empties it (a failed copy
  // leaves it as it was). Neither the copy nor the emptying goes through a
  // link (KIVOUtils::FolderWalk). False only when the size cannot be read or the
  // stream cannot be reopened. `flag` changes nothing. Callers hold the lock.
  bool SegmentLogFile(bool flag);
  // Deletes the rolled copies of this log in its folder ("<name> YYYY-MM-DD
  // HH-MM-SS.<ext>"), except the newest n + 1 of those dated today or the
  // n - 1 days before. Other entries are never touched, and the folder is
  // listed and emptied through its descriptor, never through a link.
  void removeLogFilesExceptLastN(int n);
  // Empties the log file (symbolic-link checked, never through a link); the
  // stream is left closed.
  bool cleanFile();

  // `timeMs` (0: now) as local "%x %X" and ":" with three-digit milliseconds;
  // remembers its seconds as the last line time.
  void getTimeStr(uint64_t timeMs, std::string& out);
  // The calling thread's kernel id, or empty on systems that lack it.
  std::string getCurrentThreadID() const;
  // One line, without the newline: the message is masked, or replaced when it
  // holds an access token.
  void formatLog(uint64_t timeMs, Log_Level level, const char* sessionId, const char* mode,
                 const char* subDomain, const char* component, const char* text1, const char* text2,
                 std::string_view message, std::string& out);
  // Replaces the value of every element of the masked tag names (any letter
  // case) by "****"; empty elements and the tags stay.
  void hideDataOfXMLTag(const std::string& message, std::string& out) const;

 private:
  void appendTime(uint64_t timeMs, std::string& out);
  void appendMasked(std::string_view message, std::string& out) const;
  void makeOwnHeader();
  void closeStream();  // and file_
  void closeStreamAndLock();
  // Cuts off the piece of a line that a full disk left at the end of the
  // file, when it is still the file's end. Only under the file lock: no other
  // line can have come after it.
  void cutTornLine();
  bool keepLogsRequested() const;
  uint64_t sizeLimit() const;

  // From registration to unregistration; none while registered when the
  // lock's set is one this process must not use.
  std::unique_ptr<BinaryLock> fileLock_;
  // Keeps this process's lines apart; the file lock, when it can be had,
  // keeps them apart from other processes'.
  std::mutex writes_;
  stLogHeader header_;
  bool headerPending_ = false;
  bool threadIdFlag_ = true;
  time_t lastSegmentCheck_ = 0;  // seconds since the epoch
  time_t lastLineTime_ = 0;      // seconds since the epoch, of the previous line
  // The local "%x %X" text of textSecond_, when secondTextValid_.
  std::string secondText_;
  time_t textSecond_ = 0;
  bool secondTextValid_ = false;
  std::vector<std::string> maskedTagNames_;
  // The line being written and its copy with the newline; guarded by
  // writes_, and kept so that a line costs no allocation.
  std::string line_;
  std::string written_;
  // The log file while stream_ is open on it, to read and cut its end.
  platform::ScopedFd file_;
  // The file may end inside a line: the next line starts with a newline.
  bool lineOpen_ = false;
  // The piece of a line that reached the file last, when the rest did not;
  // empty otherwise. Guarded by writes_, as lineOpen_ is.
  std::string torn_;
};

}  // namespace kivo
