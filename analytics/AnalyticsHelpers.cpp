#include "analytics/AnalyticsHelpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"

namespace AnalyticsFramework {

namespace {

using KIVOUtils::FileUtils;
using KIVOUtils::FolderWalk;
using KIVOUtils::ScopedFd;

constexpr size_t kIdLength = 38;  // "{" + 36 + "}"
constexpr char kFallbackId[] = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
constexpr char kFileName[] = "temp_rez_wid";
// The elevated child makes these in the user's home: the user's own, and
// writable by nobody else.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Holds an exclusive lock on the open folder while alive, so that reading,
// replacing and making the file is one step among threads and processes.
class FolderLock {
 public:
  explicit FolderLock(int folder) : fd_(folder) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { flock(fd_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  const int fd_;
};

// The file's first kIdLength bytes when it holds that many. Only a regular
// file of one name is read, never through a link (FolderWalk): a link
// planted there could disclose what only root may read.
bool ReadId(int folder, std::string& id) {
  const ScopedFd file = FolderWalk::OpenFile(folder, kFileName, O_RDONLY, 0);
  if (!file.valid()) return false;
  char bytes[kIdLength];
  size_t got = 0;
  while (got < kIdLength) {
    const ssize_t chunk = read(file.get(), bytes + got, kIdLength - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk <= 0) break;
    got += static_cast<size_t>(chunk);
  }
  if (got != kIdLength) return false;
  id.assign(bytes, got);
  return true;
}

std::string NewId() {
  std::string uuid;
  StringUtils::GUIDString(uuid);
  return uuid.empty() ? kFallbackId : "{" + uuid + "}";
}

// Writes `id` to a new file of its own and links it in under kFileName,
// which fails when a name is there: what is in its place (a short file, a
// link, anything but a folder) is removed first, never followed.
bool WriteId(int folder, const std::string& id) {
  unlinkat(folder, kFileName, 0);
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string temporary = std::string(kFileName) + ".tmp." + guid;
  ScopedFd file = FolderWalk::OpenFile(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!file.valid()) return false;
  bool written =
      FolderWalk::SetAttributes(file.get(), kFileMode, FolderWalk::ConsoleUserOwner(), folder) &&
      KIVOUtils::WriteAllBytes(file.get(), id.data(), id.size()) && fsync(file.get()) == 0;
  written = file.Close() && written;
  written = written && linkat(folder, temporary.c_str(), folder, kFileName, 0) == 0;
  unlinkat(folder, temporary.c_str(), 0);
  return written;
}

}  // namespace

void getCurrentTimeStr(std::string& out) { formatTimeStr(std::chrono::system_clock::now(), out); }

void formatTimeStr(std::chrono::system_clock::time_point when, std::string& out) {
  using std::chrono::milliseconds;
  const long long sinceEpoch =
      std::chrono::duration_cast<milliseconds>(when.time_since_epoch()).count();
  long long seconds = sinceEpoch / 1000;
  long long millis = sinceEpoch % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const time_t clock = static_cast<time_t>(seconds);
  struct tm local {};
  {
    // The zone is read again at each call (a changed TZ applies at once);
    // the C library's zone state is shared by every thread that formats.
    static std::mutex zoneMutex;
    std::lock_guard<std::mutex> hold(zoneMutex);
    tzset();
    localtime_r(&clock, &local);
  }
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%s.%03lld%c%02ld:%02ld", date, millis, offset < 0 ? '-' : '+',
                magnitude / 3600, magnitude % 3600 / 60);
  out = text;
}

bool getGUIDString(std::string& out) {
  std::string guid;
  const bool made = StringUtils::GUIDString(guid);
  out = StringUtils::ToLower(guid);
  return made;
}

bool copyStr(char* dest, int size, const char* src) {
  if (dest == nullptr || src == nullptr || size < 1) return false;
  const size_t length = std::min(std::strlen(src), static_cast<size_t>(size - 1));
  std::memcpy(dest, src, length);
  dest[length] = '\0';
  return src[0] != '\0';
}

std::string getWorkflowIDfilePath() {
  std::string support, kivo;
  if (!FileUtils::GetDirectoryPath(FileUtils::ORAVO_USER_FOLDER, support) ||
      !FileUtils::GetDirectoryPath(FileUtils::KIVO_USER_FOLDER, kivo))
    return "";
  FileHelpers::createFolder(support, kFolderMode, true);
  FileHelpers::createFolder(kivo, kFolderMode, true);
  FileUtils::AppendPath(kivo, kFileName);
  return kivo;
}

std::string getWorkflowID() {
  const std::string path = getWorkflowIDfilePath();
  // Everything below goes through the folder's descriptor: a folder swapped
  // for a link meanwhile leads nowhere.
  std::string folderPath, name;
  ScopedFd folder;
  if (FolderWalk::Split(path, folderPath, name)) folder = FolderWalk::Open(folderPath);
  if (!folder.valid()) return NewId();
  const FolderLock lock(folder.get());
  std::string id;
  if (ReadId(folder.get(), id)) return id;
  id = NewId();
  (void)WriteId(folder.get(), id);
  return id;
}

}  // namespace AnalyticsFramework
