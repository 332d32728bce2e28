#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace platform {

// A read lease on a regular file open read-only: while it is held, nobody
// writes to the file. An opener for writing (or a truncation) waits in the
// kernel until the lease ends, or until the system's lease-break time
// (/proc/sys/fs/lease-break-time, 45 s by default) has passed, or is refused
// at once when it asked not to block; a file open for writing somewhere
// already cannot be leased. Only the file's owner, or a process with
// CAP_LEASE (root), may take one. The object must not outlive the
// descriptor it leased.
class ReadLease {
 public:
  ReadLease() = default;
  ~ReadLease() { Release(); }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  // Leases the file open as `fd`. False, with errno set, when it cannot be
  // had: EAGAIN while someone has it open for writing, EACCES for a file of
  // another user without CAP_LEASE.
  [[nodiscard]] bool Take(int fd) {
    Release();
    // A writer's attempt signals the lease holder, with SIGIO by default,
    // which would end the process: SIGURG, ignored unless handled, instead.
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
    fd_ = fd;
    return true;
  }

  bool Held() const { return fd_ >= 0; }
  // True while the lease is held and nobody has asked to write since Take.
  bool Intact() const { return fd_ >= 0 && fcntl(fd_, F_GETLEASE) == F_RDLCK; }

  // Ends the lease; a waiting writer goes on.
  void Release() {
    if (fd_ < 0) return;
    const int saved = errno;
    (void)fcntl(fd_, F_SETLEASE, F_UNLCK);
    errno = saved;
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
