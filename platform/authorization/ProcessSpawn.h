#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts programs from an argument vector and an environment, never through a
// shell. A child starts with no blocked signals and with SIGPIPE at its
// default, whatever the starting thread has set, and inherits our standard
// streams.
class ProcessSpawn {
 public:
  // Our environment ("NAME=value" entries) with `name` set to `value` in place
  // of any earlier entry of that name.
  static std::vector<std::string> EnvironmentWith(const std::string& name,
                                                  const std::string& value);

  // Starts the program at `argv[0]` (a path) with `argv` and `environment`.
  // False, with `error` the errno, when it cannot be started (an empty
  // `argv` gives EINVAL).
  [[nodiscard]] static bool Start(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& environment, pid_t& pid,
                                  int& error);

  // Start, with the descriptor `keptFd` (close-on-exec or not) open in the
  // program under the same number.
  [[nodiscard]] static bool StartKeeping(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment, int keptFd,
                                         pid_t& pid, int& error);

  // Starts the regular file open as `fd` (close-on-exec or not), whatever now
  // lies at its path, with `argv` and `environment`; the program sees the
  // path it was opened by as its /proc/self/exe. False, with `error` the
  // errno, when it cannot be started (EINVAL for no `fd` or an empty `argv`).
  // A script cannot be started so: its interpreter finds the descriptor gone.
  [[nodiscard]] static bool StartOpened(int fd, const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment, pid_t& pid,
                                        int& error);

  // Waits for the child `pid` to end: `exitStatus` is its exit code, or 128
  // plus the signal number when a signal ended it. False when it cannot be
  // waited for.
  [[nodiscard]] static bool Wait(pid_t pid, int& exitStatus);

  // Has a thread of its own wait for the child `pid`, so that a program
  // nobody waits for leaves no zombie.
  static void ReapInBackground(pid_t pid);
};

}  // namespace platform
