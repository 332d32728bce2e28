#include "foundation/logging/LogTargetDefault.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "foundation/logging/LogSupport.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/LocalizationUtils.h"
#include "foundation/utils/OSUtils.h"

namespace kivo {
namespace {

using KIVOUtils::FolderWalk;

constexpr int kFileLockProjectId = 11;
// A holder keeps the file lock for one line, or for a roll that copies up to
// 50 MiB; 5 s covers that on any ordinary disk. Past it the holder is taken to
// be stuck and the line is written without the lock.
constexpr std::chrono::milliseconds kFileLockWait{5000};
constexpr time_t kSegmentCheckInterval = 900;
constexpr size_t kMessageBufferSize = 4096;
constexpr uint64_t kTraceSizeLimit = 52428800;  // 50 MiB
constexpr uint64_t kDebugSizeLimit = 20971520;  // 20 MiB
constexpr uint64_t kSizeLimit = 10485760;       // 10 MiB
constexpr int kKeptRolledDays = 2;
constexpr char kMask[] = "****";
constexpr char kTokenSkipped[] = "Found access/device token. Log skipped.";
// "YYYY-MM-DD HH-MM-SS", as getDatetime writes it.
constexpr char kStampShape[] = "0000-00-00 00-00-00";
constexpr size_t kStampLength = sizeof kStampShape - 1;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

const char* levelName(Log_Level level) {
  switch (level) {
    case TRACE:
      return "TRACE";
    case DEBUG:
      return "DEBUG";
    case INFO:
      return "INFO";
    case WARN:
      return "WARN";
    case ERROR:
      return "ERROR";
    case FATAL:
      return "FATAL";
    case NONE:
      return "NONE";
  }
  return "ALL";
}

// The kernel id of the calling thread, asked once per thread. A forked child
// asks again: its one thread has a new id.
thread_local long cachedThreadId = 0;

void forgetThreadId() { cachedThreadId = 0; }

long currentThreadId() {
  static const bool forgotOnFork = pthread_atfork(nullptr, nullptr, forgetThreadId) == 0;
  if (cachedThreadId == 0 || !forgotOnFork) cachedThreadId = syscall(SYS_gettid);
  return cachedThreadId;
}

// A message holding "eyJ" and, from there on, ".eyJ" carries a token.
bool holdsAccessToken(std::string_view message) {
  const size_t first = message.find("eyJ");
  return first != std::string_view::npos && message.find(".eyJ", first) != std::string_view::npos;
}

void appendNumber(long long n, std::string& out) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end.ptr);
}

// The stamp of `name` when it is exactly "<base> <stamp>[.<ext>]"; empty otherwise.
std::string rolledCopyStamp(const std::string& name, const std::string& base,
                            const std::string& ext) {
  const std::string tail = ext.empty() ? "" : "." + ext;
  if (name.size() != base.size() + 1 + kStampLength + tail.size()) return "";
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != ' ') return "";
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return "";
  const std::string stamp = name.substr(base.size() + 1, kStampLength);
  for (size_t i = 0; i < kStampLength; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
    if (kStampShape[i] == '0' ? !digit : stamp[i] != kStampShape[i]) return "";
  }
  return stamp;
}

// The log's folder, opened as openFolderOf does, after the symbolic-link
// check: a link among the folders of `path` fails; one at `path` itself is
// removed (through the folder's descriptor), so the log is made anew.
platform::ScopedFd openLogFolder(const std::string& path, std::string& name) {
  if (KIVOUtils::FileUtils::CheckFileType(path, true) == 2) return platform::ScopedFd();
  platform::ScopedFd folder = openFolderOf(path, name);
  if (!folder.valid() || !FolderWalk::RemoveLink(folder.get(), name)) return platform::ScopedFd();
  return folder;
}

// Whether the open file's last byte is other than a newline.
bool EndsInsideALine(int fd) {
  struct stat status {};
  char last = '\n';
  return fstat(fd, &status) == 0 && status.st_size > 0 &&
         pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* identifier)
    : LogTargetBase(identifier), maskedTagNames_{"proxyusername", "proxy-user", "proxyuser",
                                                 "user",          "username",   "proxy-password",
                                                 "proxypassword", "password"} {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  utilGetCurrentOSVersion(major, minor, patch);
  threadIdFlag_ = !(major <= 10 && minor <= 5);
  makeOwnHeader();
}

LogTargetDefault::~LogTargetDefault() { closeStreamAndLock(); }

bool LogTargetDefault::SetStreamHandle(std::ofstream& stream) {
  std::string name;
  const platform::ScopedFd folder = openLogFolder(filePath_, name);
  if (!folder.valid()) return false;
  if (&stream == &stream_) {
    closeStream();
  } else if (stream.is_open()) {
    stream.close();
  }
  bool created = false;
  // Read too, to see how the file ends; a log this process may only write
  // is still written.
  platform::ScopedFd file =
      FolderWalk::OpenFile(folder.get(), name, O_RDWR | O_APPEND | O_CREAT, kLogFileMode, &created);
  if (!file.valid() && errno == EACCES)
    file = FolderWalk::OpenFile(folder.get(), name, O_WRONLY | O_APPEND, kLogFileMode);
  if (!file.valid()) return false;
  // A new log is its folder owner's: the user's own runs append to it too.
  if (created && !FolderWalk::SetAttributes(file.get(), kLogFileMode, std::nullopt, folder.get())) {
    std::fprintf(stderr, "\n Error Set File permissions. errno = %s", std::strerror(errno));
  }
  stream.clear();
  // Unbuffered: each line reaches the file in its own write, and a line a
  // full disk refused is not kept to be written again later, after others.
  stream.rdbuf()->pubsetbuf(nullptr, 0);
  // The stream opens the very file checked above, whatever its name leads to now.
  stream.open(FolderWalk::DescriptorPath(file.get()), std::ios::out | std::ios::app);
  if (!stream.is_open()) return false;
  if (&stream == &stream_) {
    // An earlier run may have left a line cut short by a full disk.
    lineOpen_ = EndsInsideALine(file.get());
    torn_.clear();
    file_ = std::move(file);
  }
  return true;
}

bool LogTargetDefault::onRegisterTarget() {
  if (!fileUsable_) return false;
  if (filePath_.empty() && !SetStreamPath(fileName_)) return false;
  if (!SetStreamHandle(stream_)) return false;
  if (!fileLock_) {
    auto lock = std::make_unique<BinaryLock>();
    // Without a lock (its set is one this process must not use, or none can
    // be had) the lines are still written, each in one append, and the file
    // never rolls.
    if (lock->create(filePath_, kFileLockProjectId)) fileLock_ = std::move(lock);
  }
  lastSegmentCheck_ = lastLineTime_ = time(nullptr);
  if (fileLock_ && fileLock_->wait(kFileLockWait)) {
    SegmentLogFile(true);
    fileLock_->release();
  }
  registered_ = true;
  return true;
}

bool LogTargetDefault::onUnregisterTarget() {
  closeStreamAndLock();
  registered_ = false;
  return true;
}

bool LogTargetDefault::writeLog(Log_Level level, const char* sessionId, const char* mode,
                                const char* subDomain, const char* component, const char* text1,
                                const char* text2, const char* format, va_list* args,
                                uint64_t timeMs, bool takeLock) {
  if (level_ > level) return true;
  std::unique_lock<std::mutex> ownLines;
  bool locked = false;
  if (takeLock) {
    if (!registered_) return true;
    ownLines = std::unique_lock<std::mutex>(writes_);
    // Another process keeping the lock, or a set this process must not use,
    // costs the line its order among processes, never its place in the file.
    locked = fileLock_ && fileLock_->wait(kFileLockWait);
    if (locked && lastLineTime_ - lastSegmentCheck_ >= kSegmentCheckInterval &&
        SegmentLogFile(true)) {
      lastSegmentCheck_ = lastLineTime_;
    }
  }
  if (headerPending_) logHeader(INFO, sessionId, mode, subDomain, component, nullptr, false);
  char buffer[kMessageBufferSize];
  std::string_view message = orEmpty(format);
  if (args != nullptr) {
    message = std::string_view(buffer, getLogMessage(buffer, sizeof buffer, orEmpty(format), args));
  }
  formatLog(timeMs, level, sessionId, mode, subDomain, component, text1, text2, message, line_);
  WriteStream(line_);
  if (locked) {
    cutTornLine();
    fileLock_->release();
  }
  return true;
}

bool LogTargetDefault::logHeader(Log_Level level, const char* sessionId, const char* mode,
                                 const char* subDomain, const char* component,
                                 const stLogHeader* header, bool takeLock) {
  headerPending_ = false;
  if (header != nullptr && header->number != 0) {
    if (!header->border.empty()) header_.border = header->border;
    if (!header->footer.empty()) header_.footer = header->footer;
    for (const auto& [key, value] : header->entries) header_.entries[key] = value;
  }
  const stLogHeader& shown = (header != nullptr && header->number == 0) ? *header : header_;
  const auto line = [&](const std::string& text) {
    writeLog(level, sessionId, mode, subDomain, component, "", "", text.c_str(), nullptr, 0,
             takeLock);
  };
  if (!shown.border.empty()) line(shown.border);
  for (const auto& [key, value] : shown.entries) line(key + value);
  if (!shown.footer.empty()) line(shown.footer);
  return true;
}

bool LogTargetDefault::WriteStream(const std::string& text) {
  if (!stream_.is_open()) return false;
  // One write: a line never reaches the file in pieces.
  written_.assign(lineOpen_ ? "\n" : "").append(text).push_back('\n');
  stream_.clear();
  // The stream has no buffer: what it took is in the file.
  const auto size = static_cast<std::streamsize>(written_.size());
  const std::streamsize landed = stream_.rdbuf()->sputn(written_.data(), size);
  if (landed == size) {
    lineOpen_ = false;
    torn_.clear();
    return true;
  }
  stream_.setstate(std::ios::badbit);
  if (landed > 0) {
    // The file now ends with what landed; past its last newline, a piece.
    const size_t end = static_cast<size_t>(landed);
    const size_t lastNewline = written_.rfind('\n', end - 1);
    const size_t pieceStart = lastNewline == std::string::npos ? 0 : lastNewline + 1;
    torn_.assign(written_, pieceStart, end - pieceStart);
    lineOpen_ = !torn_.empty();
  }
  return false;
}

void LogTargetDefault::cutTornLine() {
  if (torn_.empty() || !file_.valid()) return;
  const std::string piece = std::move(torn_);
  torn_.clear();
  struct stat status {};
  if (fstat(file_.get(), &status) != 0 || static_cast<uint64_t>(status.st_size) < piece.size())
    return;
  const off_t start = status.st_size - static_cast<off_t>(piece.size());
  std::string end(piece.size(), '\0');
  if (pread(file_.get(), end.data(), end.size(), start) != static_cast<ssize_t>(end.size()) ||
      end != piece)
    return;
  if (ftruncate(file_.get(), start) == 0) lineOpen_ = false;
}

bool LogTargetDefault::SegmentLogFile(bool /*flag*/) {
  const bool keepLogs = keepLogsRequested();
  uint64_t size = 0;
  if (!getFileSize(filePath_, size)) return false;
  if (size < sizeLimit()) return true;
  headerPending_ = true;
  closeStream();
  std::string rolled = filePath_;
  // The copy is complete before the log is emptied; a failed copy keeps it.
  if (appendTimeStampToFile(rolled) && copyContentOfFileToFile(filePath_, rolled, false)) {
    cleanFile();
  }
  const bool reopened = SetStreamHandle(stream_);
  if (!keepLogs) removeLogFilesExceptLastN(kKeptRolledDays);
  return reopened;
}

void LogTargetDefault::removeLogFilesExceptLastN(int n) {
  if (n <= 0) return;
  std::string base;
  const platform::ScopedFd folder = openFolderOf(filePath_, base);
  if (!folder.valid()) return;
  std::string ext;
  getFileExtension(base, ext);
  removeFileExtension(base);
  std::set<std::string> keptDates;
  for (int day = 0; day < n; ++day) {
    std::string date;
    if (getOffSetDate(date, -day)) keptDates.insert(date);
  }
  // Listed and removed through the folder's descriptor: a folder swapped in
  // meanwhile is never emptied.
  DIR* listing = fdopendir(dup(folder.get()));
  if (listing == nullptr) return;
  std::vector<std::string> candidates;
  std::vector<std::string> old;
  while (const dirent* entry = readdir(listing)) {
    const std::string stamp = rolledCopyStamp(entry->d_name, base, ext);
    struct stat info {};
    if (stamp.empty() || fstatat(folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(info.st_mode))
      continue;
    (keptDates.count(stamp.substr(0, 10)) != 0 ? candidates : old).push_back(entry->d_name);
  }
  closedir(listing);
  // Same base name, so byte order is age order: oldest first.
  std::sort(candidates.begin(), candidates.end());
  const size_t keep = static_cast<size_t>(n) + 1;
  if (candidates.size() > keep) old.insert(old.end(), candidates.begin(), candidates.end() - keep);
  for (const std::string& name : old) unlinkat(folder.get(), name.c_str(), 0);
}

bool LogTargetDefault::cleanFile() {
  closeStream();
  std::string name;
  const platform::ScopedFd folder = openLogFolder(filePath_, name);
  if (!folder.valid()) return false;
  bool created = false;
  platform::ScopedFd file = FolderWalk::OpenFile(folder.get(), name, O_WRONLY | O_CREAT | O_TRUNC,
                                                 kLogFileMode, &created);
  if (!file.valid()) return false;
  if (created)
    (void)FolderWalk::SetAttributes(file.get(), kLogFileMode, std::nullopt, folder.get());
  return file.Close();
}

void LogTargetDefault::getTimeStr(uint64_t timeMs, std::string& out) {
  out.clear();
  appendTime(timeMs, out);
}

void LogTargetDefault::appendTime(uint64_t timeMs, std::string& out) {
  time_t seconds = 0;
  int milliseconds = 0;
  if (timeMs == 0) {
    timeval now{};
    getCurrentTime(now);
    seconds = now.tv_sec;
    milliseconds = static_cast<int>(now.tv_usec / 1000);
  } else {
    seconds = static_cast<time_t>(timeMs / 1000);
    milliseconds = static_cast<int>(timeMs % 1000);
  }
  lastLineTime_ = seconds;
  // Lines come many to a second; each second is formatted once.
  if (!secondTextValid_ || seconds != textSecond_) {
    tm local{};
    char text[128] = "";
    if (localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%x %X", &local);
    secondText_.assign(text);
    textSecond_ = seconds;
    secondTextValid_ = true;
  }
  // ":%.3d" of 0..999, without a printf per line.
  const char fraction[] = {':', static_cast<char>('0' + milliseconds / 100),
                           static_cast<char>('0' + milliseconds / 10 % 10),
                           static_cast<char>('0' + milliseconds % 10)};
  out.append(secondText_).append(fraction, sizeof fraction);
}

std::string LogTargetDefault::getCurrentThreadID() const {
  return threadIdFlag_ ? getStringFromInt(currentThreadId()) : std::string();
}

void LogTargetDefault::formatLog(uint64_t timeMs, Log_Level level, const char* sessionId,
                                 const char* mode, const char* subDomain, const char* component,
                                 const char* text1, const char* text2, std::string_view message,
                                 std::string& out) {
  const bool token = holdsAccessToken(message);
  const std::string& s = separator_;
  out.clear();
  appendTime(timeMs, out);
  out.append(s).append("[").append(levelName(token ? WARN : level)).append("]").append(s);
  for (const char* field : {sessionId, mode, subDomain, component, text1, text2}) {
    out.append(orEmpty(field)).append(s);
  }
  out.append(getCurrentThreadID()).append(s);
  appendNumber(geteuid(), out);
  out.append(s);
  if (token) {
    out.append(kTokenSkipped);
  } else {
    appendMasked(message, out);
  }
}

void LogTargetDefault::hideDataOfXMLTag(const std::string& message, std::string& out) const {
  out.clear();
  appendMasked(message, out);
}

void LogTargetDefault::appendMasked(std::string_view message, std::string& out) const {
  if (message.find('<') == std::string_view::npos) {  // no element to mask
    out.append(message);
    return;
  }
  std::string masked(message);
  std::string lower = masked;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t maskLength = sizeof kMask - 1;
  for (const std::string& name : maskedTagNames_) {
    const std::string opening = "<" + name + ">";
    const std::string closing = "</" + name + ">";
    size_t from = 0;
    for (;;) {
      const size_t start = lower.find(opening, from);
      if (start == std::string::npos) break;
      const size_t value = start + opening.size();
      size_t end = lower.find(closing, value);
      if (end == std::string::npos) break;
      if (end > value) {
        masked.replace(value, end - value, kMask);
        lower.replace(value, end - value, kMask);
        end = value + maskLength;
      }
      from = end + closing.size();
    }
  }
  out.append(masked);
}

void LogTargetDefault::makeOwnHeader() {
  header_.border = std::string(78, '*');
  header_.footer = header_.border;
  std::string utilities;
  std::string oqvVersion;
  if (KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::QUORVANE_UTILITIES_FOLDER,
                                             utilities) &&
      KIVOUtils::FileUtils::getApplicationVersion(utilities + "OQV/Quorvane.app", oqvVersion) &&
      !oqvVersion.empty()) {
    header_.entries["OQV Version: "] = oqvVersion;
  }
  KIVOUtils::OSUtils::OSVersion version;
  utilGetCurrentOSVersion(version.major, version.minor, version.patch);
  std::string text;
  KIVOUtils::OSUtils::GetCurrentOSName(version, text);
  header_.entries["OS Name: "] = text;
  KIVOUtils::OSUtils::GetOSVersionStringFromOSVersion(version, text);
  header_.entries["OS Version: "] = text;
  std::string locale;
  KIVOUtils::LocalizationUtils::GetOSLocale(locale);
  header_.entries["OS Locale: "] = locale;
  KIVOUtils::OSUtils::OSBitness bitness = 0;
  if (KIVOUtils::OSUtils::GetCurrentOSBitness(bitness)) {
    header_.entries["Bit: "] = getStringFromInt(bitness);
  }
}

void LogTargetDefault::closeStream() {
  if (stream_.is_open()) stream_.close();
  file_.reset();
}

void LogTargetDefault::closeStreamAndLock() {
  closeStream();
  if (fileLock_) {
    fileLock_->finalize();
    fileLock_.reset();
  }
}

bool LogTargetDefault::keepLogsRequested() const {
  std::string ignored;
  const platform::ScopedFd folder = openFolderOf(filePath_, ignored);
  if (!folder.valid()) return false;
  const platform::ScopedFd marker = FolderWalk::OpenFile(folder.get(), "uvr.trace", O_RDWR, 0);
  if (!marker.valid()) return false;
  char bytes[9] = {};
  const ssize_t got = read(marker.get(), bytes, sizeof bytes);
  const bool endsThere = got == 8 || (got == 9 && bytes[8] == '\0');
  return endsThere && std::memcmp(bytes, "keeplogs", 8) == 0;
}

uint64_t LogTargetDefault::sizeLimit() const {
  if (level_ == TRACE) return kTraceSizeLimit;
  if (level_ == DEBUG) return kDebugSizeLimit;
  return kSizeLimit;
}

}  // namespace kivo
