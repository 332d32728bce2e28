#include "platform/posix/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/posix/ForeignWriters.h"

namespace platform {
namespace {

// Names tried before giving up; a clash means another process's folder, or
// one being swept while it was made.
constexpr int kMakeAttempts = 8;
// Deeper than anything copied here; anything below is left to the folder's
// removal failing.
constexpr int kMaxDepth = 8;

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

int OpenFolderAt(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the folder open as `folder`, without "." and "..".
std::vector<std::string> Names(int folder) {
  std::vector<std::string> names;
  const int listing = OpenFolderAt(folder, ".");
  DIR* stream = listing >= 0 ? fdopendir(listing) : nullptr;
  if (stream == nullptr) {
    if (listing >= 0) close(listing);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  return names;
}

// Removes everything below the folder open as `folder`, never following a
// link: an entry is removed as what it is, and a folder is entered through a
// descriptor opened without following links.
void RemoveContents(int folder, int depth) {
  for (const std::string& name : Names(folder)) {
    if (unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kMaxDepth) continue;
    const ScopedFd inner(OpenFolderAt(folder, name));
    if (!inner.valid()) continue;
    RemoveContents(inner.get(), depth + 1);
    (void)unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes the folders a process that ended left below `base`: ours by name
// and owner, and unlocked. Another's entries, links and locked folders are
// left as they are.
void RemoveLeftovers(int base) {
  const std::string prefix = PrivateFolder::kPrefix;
  for (const std::string& name : Names(base)) {
    struct stat info {};
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        fstatat(base, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
      continue;
    const ScopedFd folder(OpenFolderAt(base, name));
    if (!folder.valid() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    RemoveContents(folder.get(), 0);
    (void)unlinkat(base, name.c_str(), AT_REMOVEDIR);
  }
}

std::string RandomName() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string name = PrivateFolder::kPrefix;
  char hex[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name;
}

bool PathOf(int fd, std::string& path) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this == &other) return *this;
  Remove();
  base_ = std::move(other.base_);
  baseFd_ = std::move(other.baseFd_);
  folder_ = std::move(other.folder_);
  name_ = std::move(other.name_);
  path_ = std::move(other.path_);
  return *this;
}

bool PrivateFolder::Make(std::string& error) {
  Remove();
  ScopedFd base(open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) {
    error = "cannot open " + base_ + ": " + ErrnoText(errno);
    return false;
  }
  RemoveLeftovers(base.get());
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    const std::string name = RandomName();
    if (name.empty() || mkdirat(base.get(), name.c_str(), 0700) != 0) continue;
    ScopedFd folder(OpenFolderAt(base.get(), name));
    struct stat info {};
    // Locked before anything is put in it; a sweep by another process that
    // came first shows as the lock refused or the folder already removed.
    if (!folder.valid() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
        fstat(folder.get(), &info) != 0 || info.st_nlink == 0)
      continue;
    std::string path;
    if (fchmod(folder.get(), 0700) != 0 || OthersMayChange(folder.get()) ||
        !PathOf(folder.get(), path)) {
      error = base_ + " is no folder for private copies: others may change it";
      (void)unlinkat(base.get(), name.c_str(), AT_REMOVEDIR);
      return false;
    }
    baseFd_ = std::move(base);
    folder_ = std::move(folder);
    name_ = name;
    path_ = path;
    return true;
  }
  error = "cannot make a private folder in " + base_ + ": " + ErrnoText(errno);
  return false;
}

void PrivateFolder::Remove() {
  if (!folder_.valid()) return;
  RemoveContents(folder_.get(), 0);
  (void)unlinkat(baseFd_.get(), name_.c_str(), AT_REMOVEDIR);
  folder_.reset();
  baseFd_.reset();
  name_.clear();
  path_.clear();
}

}  // namespace platform
