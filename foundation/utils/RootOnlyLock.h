#pragma once

#include <string>

#include "platform/posix/ScopedFd.h"

namespace KIVOUtils {

// A machine-wide lock that only root processes can take or hold: an
// exclusive flock on a root-owned file of mode 0600, in a folder nobody but
// root may change. Unlike the shared semaphore sets, which any user may hold,
// free or make admit two holders (SemaphoreSet), no other user can open its
// file, so none can hold it, free it or plant it; the kernel gives it back
// when its holder ends. Taken without waiting.
class RootOnlyLock {
 public:
  // `path`: the lock file's absolute macOS path, mapped below the root folder
  // (RootPath). Its folder is made, mode 0755, when missing.
  explicit RootOnlyLock(std::string path);
  RootOnlyLock(const RootOnlyLock&) = delete;
  RootOnlyLock& operator=(const RootOnlyLock&) = delete;

  // True when held (now or already); false at once, with errno set, when
  // another holds it (EWOULDBLOCK), when this process is not root (EPERM), or
  // when the file or its folder is not root's alone (EACCES).
  [[nodiscard]] bool acquireLock();
  void releaseLock();  // nothing when not held
  bool isHeld() const { return file_.valid(); }

 private:
  std::string path_;
  platform::ScopedFd file_;  // open and locked while held
};

}  // namespace KIVOUtils
