#include "foundation/utils/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/ProcessWait.h"
#include "platform/posix/SpawnAttributes.h"

extern char** environ;

namespace KIVOUtils {

using platform::SpawnAttributes;

namespace {

// Owns the spawn attribute objects for one start.
class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& arguments,
                         Output output, pid_t& pid, int* outputFd) {
  if (path.empty() || (output == Output::kCapture && outputFd == nullptr)) return false;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return false;
  int pipeFds[2] = {-1, -1};
  if (output == Output::kCapture) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    if (posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDERR_FILENO) != 0) {
      close(pipeFds[0]);
      close(pipeFds[1]);
      return false;
    }
  } else if (output == Output::kDiscard) {
    if (posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
            0 ||
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO) != 0)
      return false;
  }

  const int result =
      posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (output == Output::kCapture) {
    close(pipeFds[1]);
    if (result != 0) {
      close(pipeFds[0]);
    } else {
      *outputFd = pipeFds[0];
    }
  }
  if (result != 0) errno = result;
  return result == 0;
}

bool ChildProcess::Wait(pid_t pid, int& exitStatus) {
  return platform::WaitForProcess(pid, exitStatus);
}

void ChildProcess::ReadToEnd(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
}

bool ChildProcess::Run(const std::string& path, const std::vector<std::string>& arguments,
                       int& exitStatus, std::string* output) {
  pid_t pid = 0;
  int fd = -1;
  if (!Start(path, arguments, output ? Output::kCapture : Output::kInherit, pid, &fd)) return false;
  if (output) ReadToEnd(fd, *output);
  return Wait(pid, exitStatus);
}

}  // namespace KIVOUtils
