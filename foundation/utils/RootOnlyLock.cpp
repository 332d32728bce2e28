#include "foundation/utils/RootOnlyLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/RootPath.h"

namespace KIVOUtils {

namespace {

using platform::ScopedFd;

constexpr mode_t kFolderMode = 0755;
// Nobody else may open the file: any descriptor of it could hold the lock.
constexpr mode_t kFileMode = 0600;

// Whether the open file or folder `fd` is root's, and nobody else may change
// it.
bool RootsAlone(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  errno = EACCES;
  return false;
}

}  // namespace

RootOnlyLock::RootOnlyLock(std::string path) : path_(std::move(path)) {}

bool RootOnlyLock::acquireLock() {
  if (file_.valid()) return true;
  if (geteuid() != 0) {
    errno = EPERM;
    return false;
  }
  std::string folderPath, name;
  if (!FolderWalk::Split(RootPath::Map(path_), folderPath, name)) {
    errno = EINVAL;
    return false;
  }
  const ScopedFd folder = FolderWalk::Make(folderPath, kFolderMode, FolderWalk::Owner{0, 0});
  if (!folder.valid() || !RootsAlone(folder.get())) return false;
  ScopedFd file = FolderWalk::OpenFile(folder.get(), name, O_RDWR | O_CREAT, kFileMode);
  // Another user's file is refused by the open itself: not root's alone.
  if (!file.valid() && errno == EPERM) errno = EACCES;
  // Whatever mode the umask or an earlier hand left it: a descriptor another
  // user could open would hold the lock as well as ours.
  if (!file.valid() || !RootsAlone(file.get()) || fchmod(file.get(), kFileMode) != 0) return false;
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
  file_ = std::move(file);
  return true;
}

void RootOnlyLock::releaseLock() { file_.reset(); }

}  // namespace KIVOUtils
