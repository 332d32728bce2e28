#include "foundation/utils/StagingName.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <vector>

#include "foundation/utils/StringUtils.h"
#include "platform/posix/ScopedFd.h"

namespace KIVOUtils {
namespace {

using platform::ScopedFd;

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal, as
// StringUtils::GUIDString makes it.
bool IsGuid(const std::string& text, size_t from) {
  if (text.size() - from != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = text[from + i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

// A process with that id exists (it may not be ours to signal).
bool IsRunning(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The folder `name` in the folder open as `parentFd`, opened for listing
// and never through a link; -1 when it cannot be. One that denies us reading
// (a copy may have kept such a mode) is first given 0700 through a
// descriptor of its own, so no link swapped in can take the change.
int OpenFolder(int parentFd, const std::string& name) {
  const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  const ScopedFd handle(
      openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle.valid() ||
      chmod(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), 0700) != 0)
    return -1;
  return openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Removes what the folder open as `fd` holds, never following a link; the
// folder is made writable to us first, as a copy may have kept a read-only
// mode. False when anything stays.
bool EmptyFolder(int fd) {
  (void)fchmod(fd, 0700);
  const int listed = dup(fd);
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  bool emptied = true;
  for (const std::string& name : names) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      emptied = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      const ScopedFd inner(OpenFolder(fd, name));
      emptied = inner.valid() && EmptyFolder(inner.get()) &&
                unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
    } else {
      emptied = unlinkat(fd, name.c_str(), 0) == 0 && emptied;
    }
  }
  return emptied;
}

}  // namespace

std::string StagingName::Beside(const std::string& destination, const std::string& prefix) {
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string name = prefix + std::to_string(getpid()) + "-" + guid;
  return (std::filesystem::path(destination).parent_path() / name).string();
}

bool StagingName::Parse(const std::string& name, const std::string& prefix, pid_t& maker) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const char* begin = name.data() + prefix.size();
  const char* end = name.data() + name.size();
  pid_t pid = 0;
  const auto [next, error] = std::from_chars(begin, end, pid);
  // Decimal digits only, no sign, no leading zero: the text getpid() gives.
  if (error != std::errc() || next == begin || *begin == '0' || *begin == '-' || pid <= 0 ||
      next == end || *next != '-' || !IsGuid(name, static_cast<size_t>(next + 1 - name.data())))
    return false;
  maker = pid;
  return true;
}

int StagingName::RemoveStale(const std::string& folder, const std::string& prefix) {
  const ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || info.st_uid != geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return 0;
  const int listed = dup(fd.get());
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    pid_t maker = 0;
    if (Parse(entry->d_name, prefix, maker) && !IsRunning(maker)) stale.push_back(entry->d_name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : stale) {
    struct stat item {};
    if (fstatat(fd.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 ||
        item.st_uid != geteuid())
      continue;
    bool gone = false;
    if (S_ISDIR(item.st_mode)) {
      const ScopedFd inner(OpenFolder(fd.get(), name));
      gone = inner.valid() && EmptyFolder(inner.get()) &&
             unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) == 0;
    } else {
      gone = unlinkat(fd.get(), name.c_str(), 0) == 0;
    }
    if (gone) ++removed;
  }
  return removed;
}

}  // namespace KIVOUtils
