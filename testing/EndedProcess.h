#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace testing_support {

// The id of a process that has already ended and been reaped, as a killed
// run's process is to the next run; 0 when none could be started.
inline pid_t EndedProcess() {
  pid_t pid = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 0;
  return waitpid(pid, nullptr, 0) == pid ? pid : 0;
}

}  // namespace testing_support
