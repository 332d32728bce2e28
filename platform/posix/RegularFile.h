#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/ScopedFd.h"

namespace platform {

// Whether a symbolic link at the path itself is read through or refused.
enum class FinalLink { kFollow, kRefuse };

// Opens `path` for reading only when it is a regular file: the one open for
// a file that another user may have made or replaced. The path is first
// opened as a bare reference (O_PATH), which neither waits on a named pipe
// nor opens a device; once that reference is checked to be a regular file,
// the file is opened for reading through it, so the file read is the file
// checked. On failure the descriptor is invalid and errno says why: EISDIR
// for a folder, ELOOP for a link refused, EINVAL for anything else that is
// not a regular file, or the errno of the failed call.
inline ScopedFd OpenRegularFile(const std::string& path, FinalLink link = FinalLink::kFollow) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return ScopedFd();
  }
  const int noFollow = link == FinalLink::kRefuse ? O_NOFOLLOW : 0;
  const ScopedFd reference(open(path.c_str(), O_PATH | O_CLOEXEC | noFollow));
  if (!reference.valid()) return ScopedFd();
  struct stat info {};
  if (fstat(reference.get(), &info) != 0) return ScopedFd();
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
    return ScopedFd();
  }
  // Reopening a reference goes through its /proc entry; the access check
  // is the ordinary one for the file.
  const std::string self = "/proc/self/fd/" + std::to_string(reference.get());
  return ScopedFd(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

}  // namespace platform
