#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/posix/ScopedFd.h"

namespace platform {

// Watches one process, of any user, by its pidfd: once taken, the watch
// names that very process even when its id is taken again after its end.
class ProcessWatch {
 public:
  ProcessWatch() = default;
  // Takes the pidfd of `pid` now; a process already gone is watched as
  // ended. Nothing is watched when the pidfd cannot be had for another reason.
  explicit ProcessWatch(pid_t pid) {
    if (pid <= 0) return;
    process_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    watching_ = process_.valid() || errno == ESRCH;
  }

  // A process is watched (its pidfd taken or found gone).
  bool watching() const { return watching_; }
  // The watched process has ended (its exit, reaped or not); false when
  // nothing is watched.
  bool ended() const {
    if (!watching_) return false;
    if (!process_.valid()) return true;
    pollfd exited{process_.get(), POLLIN, 0};
    return poll(&exited, 1, 0) > 0;
  }

 private:
  bool watching_ = false;
  ScopedFd process_;
};

// A process id given as text (a command-line option, a reply): a positive
// decimal number and nothing else, else 0.
inline pid_t ProcessIdFromText(const std::string& text) {
  pid_t pid = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, pid);
  return error == std::errc() && next == end && pid > 0 ? pid : 0;
}

}  // namespace platform
