#include "foundation/utils/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "foundation/utils/ConsoleUser.h"

namespace KIVOUtils {
namespace {

using platform::ScopedFd;

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one path
// A level passed through needs only search permission.
constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file found and then removed before it could be opened is looked for again
// this often before the creation gives up.
constexpr int kCreateAttempts = 3;
// Each level of a removal holds a descriptor; deeper trees are not removed.
constexpr int kMaxRemovalDepth = 128;

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path.compare(start, end - start, ".") != 0)
      parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool Trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Whether an open with `flags` may change the file's content.
bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0; }

// A file that root or this process's user may write: theirs, or that of the
// owner of its folder, who may replace it anyway.
bool WritableHere(const struct stat& file, int folder) {
  struct stat info {};
  return Trusted(file.st_uid) || (fstat(folder, &info) == 0 && file.st_uid == info.st_uid);
}

// True when the link `name` in the folder `folder` was put, and can be
// replaced, only by root or this process's user: the folder is theirs and
// nobody else may change it; or it is a sticky folder of theirs (as /tmp)
// and the link is theirs too, since there only an entry's owner or the
// folder's may remove or rename it.
bool LinkIsTrusted(int folder, const std::string& name) {
  struct stat info {};
  if (fstat(folder, &info) != 0 || !Trusted(info.st_uid)) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  struct stat link {};
  return (info.st_mode & S_ISVTX) != 0 &&
         fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
         Trusted(link.st_uid);
}

// The target of the link `name` in `folder`; false when it is not a link.
bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

struct Making {
  mode_t mode;
  const std::optional<FolderWalk::Owner>& owner;
};

// The folder at `path`, level by level, making missing levels when `making`
// is given. Links are taken only where LinkIsTrusted.
ScopedFd Walk(const std::string& path, const Making* making) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return ScopedFd();
  }
  ScopedFd current(open(path[0] == '/' ? "/" : ".", kLevelFlags));
  std::deque<std::string> left = Components(path);
  int links = 0;
  while (current.valid() && !left.empty()) {
    const std::string name = left.front();
    left.pop_front();
    ScopedFd next(openat(current.get(), name.c_str(), kLevelFlags));
    if (!next.valid() && errno == ENOENT && making != nullptr)
      next = FolderWalk::MakeIn(current.get(), name, making->mode, making->owner);
    if (next.valid()) {
      current = std::move(next);
      continue;
    }
    if (errno != ENOTDIR && errno != ELOOP) return ScopedFd();
    std::string target;
    if (!ReadLinkAt(current.get(), name, target)) {
      errno = ENOTDIR;  // a file where a folder belongs
      return ScopedFd();
    }
    if (!LinkIsTrusted(current.get(), name) || ++links > kMaxLinks || target.empty()) {
      errno = ELOOP;
      return ScopedFd();
    }
    const std::deque<std::string> more = Components(target);
    left.insert(left.begin(), more.begin(), more.end());
    if (target[0] == '/') current = ScopedFd(open("/", kLevelFlags));
  }
  if (!current.valid()) return ScopedFd();
  return ScopedFd(openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Closes `fd` keeping errno, so a failure's cause survives the clean-up.
ScopedFd Failed(ScopedFd fd, int error) {
  fd.reset();
  errno = error;
  return ScopedFd();
}

// FolderWalk::RemoveTree, `depth` levels below where it started.
bool RemoveTreeAt(int folder, const std::string& name, int depth) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // Linux answers EISDIR for a folder, POSIX allows EPERM.
  if ((errno != EISDIR && errno != EPERM) || depth >= kMaxRemovalDepth) return false;
  const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return false;
  DIR* listing = fdopendir(inner);  // owns `inner` from here
  if (listing == nullptr) {
    close(inner);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  bool emptied = true;
  for (const std::string& entryName : names)
    emptied = RemoveTreeAt(dirfd(listing), entryName, depth + 1) && emptied;
  closedir(listing);
  return emptied && (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

std::optional<FolderWalk::Owner> FolderWalk::ConsoleUserOwner() {
  std::string name;
  Owner owner;
  if (!ConsoleUser::Get(name, owner.uid, owner.gid)) return std::nullopt;
  return owner;
}

ScopedFd FolderWalk::Open(const std::string& path) { return Walk(path, nullptr); }

ScopedFd FolderWalk::Make(const std::string& path, mode_t mode, const std::optional<Owner>& owner) {
  const Making making{mode, owner};
  return Walk(path, &making);
}

ScopedFd FolderWalk::MakeIn(int folder, const std::string& name, mode_t mode,
                            const std::optional<Owner>& owner, bool* made) {
  const bool fresh = mkdirat(folder, name.c_str(), mode) == 0;
  if (!fresh && errno != EEXIST) return ScopedFd();
  ScopedFd fd(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return ScopedFd();
  // Only the folder this call made is changed: one swapped in meanwhile by the
  // owner of `folder` is theirs, and stays as they made it.
  struct stat info {};
  if (fresh && fstat(fd.get(), &info) == 0 && info.st_uid == geteuid() &&
      !SetAttributes(fd.get(), mode, owner, folder))
    return Failed(std::move(fd), errno);
  if (made != nullptr) *made = fresh;
  return fd;
}

ScopedFd FolderWalk::OpenFile(int folder, const std::string& name, int flags, mode_t mode,
                              bool* created) {
  const bool create = (flags & O_CREAT) != 0;
  const bool exclusive = (flags & O_EXCL) != 0;
  const int plain = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  ScopedFd fd;
  bool made = false;
  for (int attempt = 0; attempt < kCreateAttempts && !fd.valid(); ++attempt) {
    if (create) {
      fd.reset(openat(folder, name.c_str(), plain | O_CREAT | O_EXCL, mode));
      made = fd.valid();
      if (made) break;
      if (errno != EEXIST || exclusive) return ScopedFd();
    }
    fd.reset(openat(folder, name.c_str(), plain));
    if (!fd.valid() && (!create || errno != ENOENT)) return ScopedFd();
  }
  if (!fd.valid()) return ScopedFd();
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return Failed(std::move(fd), errno);
  if (S_ISDIR(info.st_mode)) return Failed(std::move(fd), EISDIR);
  if (!S_ISREG(info.st_mode)) return Failed(std::move(fd), EINVAL);
  if (info.st_nlink != 1) return Failed(std::move(fd), EMLINK);
  if (Writes(flags) && !WritableHere(info, folder)) return Failed(std::move(fd), EPERM);
  if ((flags & O_TRUNC) != 0 && ftruncate(fd.get(), 0) != 0) return Failed(std::move(fd), errno);
  if (created != nullptr) *created = made;
  return fd;
}

bool FolderWalk::GiveTo(int fd, const std::optional<Owner>& owner, int folder) {
  if (geteuid() != 0) return true;
  Owner to;
  struct stat info {};
  if (owner) {
    to = *owner;
  } else if (fstat(folder, &info) == 0) {
    to = {info.st_uid, info.st_gid};
  } else {
    return false;
  }
  return fchown(fd, to.uid, to.gid) == 0;
}

bool FolderWalk::SetAttributes(int fd, mode_t mode, const std::optional<Owner>& owner, int folder) {
  return GiveTo(fd, owner, folder) && fchmod(fd, mode) == 0;
}

bool FolderWalk::RemoveLink(int folder, const std::string& name) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISLNK(info.st_mode)) return true;
  return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool FolderWalk::RemoveTree(int folder, const std::string& name) {
  return RemoveTreeAt(folder, name, 0);
}

bool FolderWalk::Split(const std::string& path, std::string& folder, std::string& name) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return false;
  const size_t slash = path.rfind('/', end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  name = path.substr(begin, end - begin);
  if (name == "." || name == "..") return false;
  if (slash == std::string::npos) {
    folder = ".";
    return true;
  }
  size_t cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  folder = cut == 0 ? "/" : path.substr(0, cut);
  return true;
}

std::vector<std::string> FolderWalk::Names(int folder) {
  std::vector<std::string> names;
  // A descriptor of its own, so the listing's offset is not the caller's.
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

std::string FolderWalk::DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace KIVOUtils
