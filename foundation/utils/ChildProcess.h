#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KIVOUtils {

struct UserIdentity;

// Starts programs from an executable path and an argument vector, never
// through a shell. Children inherit the environment and, unless their output
// is captured or discarded, the standard streams.
class ChildProcess {
 public:
  enum class Output {
    kInherit,  // the child writes to our standard output and error
    kCapture,  // standard output and error share one pipe, read to its end
    kDiscard,  // both go to /dev/null
  };

  // Starts `path` with `arguments` (not including argv[0], which is `path`).
  // With Output::kCapture, `outputFd` receives the read end of the pipe
  // (close-on-exec; the caller closes it). False when the child cannot start;
  // errno then tells why.
  [[nodiscard]] static bool Start(const std::string& path,
                                  const std::vector<std::string>& arguments, Output output,
                                  pid_t& pid, int* outputFd = nullptr);

  // Start with `path` run as `user`: between fork and exec the child takes
  // on all of the user's ids, groups and environment (UserIdentity), and
  // every descriptor past the standard streams is closed on exec, so nothing
  // of a root process reaches the user's program. False, errno set, when the
  // child cannot start or cannot become the user: nothing of `path` ran then.
  // Needs CanStartAs(user).
  [[nodiscard]] static bool StartAs(const UserIdentity& user, const std::string& path,
                                    const std::vector<std::string>& arguments, Output output,
                                    pid_t& pid, int* outputFd = nullptr);

  // True when this process can start a child as `user`: it holds root in
  // one of its user ids, or all of them are the user's already.
  static bool CanStartAs(const UserIdentity& user);

  // Waits for `pid` to end. `exitStatus` is its exit code, or 128 plus the
  // signal number when a signal ended it. False when it cannot be waited for.
  [[nodiscard]] static bool Wait(pid_t pid, int& exitStatus);

  // Reads `fd` to its end into `text` and closes it.
  static void ReadToEnd(int fd, std::string& text);

  // Start, read the output when `output` is given (standard output and error
  // together), and wait. False when the child could not start or be waited for.
  [[nodiscard]] static bool Run(const std::string& path, const std::vector<std::string>& arguments,
                                int& exitStatus, std::string* output = nullptr);
};

}  // namespace KIVOUtils
