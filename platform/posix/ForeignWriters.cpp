#include "platform/posix/ForeignWriters.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

bool Trusted(uid_t owner) { return owner == 0 || owner == geteuid(); }

// Whether `folder` lets another user rename or replace `entry`, one of its
// entries.
bool FolderExposes(const struct stat& folder, const struct stat& entry) {
  if (!OpenToOthers(folder)) return false;
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  return !(sticky && Trusted(folder.st_uid) && Trusted(entry.st_uid));
}

// The path the file open as `fd` was reached by; false when there is none
// (a memory file, a removed file).
bool PathOf(int fd, std::string& path) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') return false;
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool OpenToOthers(const struct stat& info) {
  return !Trusted(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool OthersMayChange(int fd) {
  struct stat file {};
  std::string path;
  if (fstat(fd, &file) != 0 || !(S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)) ||
      OpenToOthers(file) || !PathOf(fd, path))
    return true;
  // The path names this file still: a removed file's link text, with its
  // " (deleted)" suffix, names another or nothing.
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || named.st_dev != file.st_dev ||
      named.st_ino != file.st_ino)
    return true;
  // Folders judged safe can only be changed by root and us, so the walk up
  // sees a path nobody else can move meanwhile; a folder that is not safe
  // answers true wherever the walk met it.
  struct stat entry = file;
  while (path.size() > 1) {
    const size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
    struct stat folder {};
    if (lstat(path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        FolderExposes(folder, entry))
      return true;
    entry = folder;
  }
  return false;
}

}  // namespace platform
