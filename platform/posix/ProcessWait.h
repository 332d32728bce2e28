#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

namespace platform {

// Waits for the child `pid` to end, through interruptions: `exitStatus` is
// its exit code, or 128 plus the signal number when a signal ended it. False
// when it cannot be waited for.
inline bool WaitForProcess(pid_t pid, int& exitStatus) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return false;
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace platform
