#include "foundation/utils/ChildProcess.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/utils/UserIdentity.h"
#include "platform/posix/ExecArguments.h"
#include "platform/posix/ProcessWait.h"
#include "platform/posix/ScopedFd.h"
#include "platform/posix/SpawnAttributes.h"

extern char** environ;

namespace KIVOUtils {

using platform::ScopedFd;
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

bool HoldsRoot() {
  uid_t real = 0, effective = 0, saved = 0;
  return getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0;
}

// What the child of StartAs works from, all made before the fork: the child
// is a copy of a process that may have other threads, so it makes system
// calls only (no allocation, no locks) until it runs the program.
struct AsUser {
  const char* path;
  char* const* argv;
  char* const* envp;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  size_t groupCount;
  bool dropRoot;  // this process holds root: all of it goes
  int outputFd;   // becomes standard output and error; -1 keeps ours
  int errorFd;    // the child writes its errno here when it cannot start
};

// The child's system calls go to the kernel directly: each changes the
// calling thread, the only one the child has, with no library bookkeeping.
bool SetIds(const AsUser& as) {
  if (!as.dropRoot) return true;
  uid_t real = 0, effective = 0, saved = 0;
  if (syscall(SYS_getresuid, &real, &effective, &saved) != 0) return false;
  // An effective user switched away from root takes root back first, so
  // that the groups can be set.
  if (effective != 0 &&
      syscall(SYS_setresuid, static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0)
    return false;
  return syscall(SYS_setgroups, as.groupCount, as.groups) == 0 &&
         syscall(SYS_setresgid, as.gid, as.gid, as.gid) == 0 &&
         syscall(SYS_setresuid, as.uid, as.uid, as.uid) == 0;
}

// Every user id is the user's; after a drop, every group id too, and no
// capability is left unless the user is root.
bool IsUser(const AsUser& as) {
  uid_t ids[3] = {};
  gid_t groupIds[3] = {};
  if (syscall(SYS_getresuid, &ids[0], &ids[1], &ids[2]) != 0 ||
      syscall(SYS_getresgid, &groupIds[0], &groupIds[1], &groupIds[2]) != 0)
    return false;
  for (int i = 0; i < 3; ++i) {
    if (ids[i] != as.uid || (as.dropRoot && groupIds[i] != as.gid)) return false;
  }
  if (!as.dropRoot || as.uid == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, capabilities) != 0) return false;
  for (const auto& set : capabilities) {
    if (set.effective != 0 || set.permitted != 0) return false;
  }
  return true;
}

// Descriptors past the standard streams close when the program starts: a
// descriptor of ours left open without close-on-exec (a library's) must not
// reach another user's program.
bool CloseOnExecPastStandardStreams() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return true;
  rlimit limit{};
  if (syscall(SYS_getrlimit, RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t end = limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : limit.rlim_cur;
  for (rlim_t fd = 3; fd < end; ++fd) (void)fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return true;
}

// Signals start as a program expects them: handled ones at their defaults
// (our handlers mean nothing there), SIGPIPE and SIGXFSZ at their defaults
// even when ignored, none blocked.
void ResetSignals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (sigaction(number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_IGN || number == SIGPIPE || number == SIGXFSZ)
      (void)sigaction(number, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void RunAsUser(const AsUser& as) {
  int error = 0;
  if (as.outputFd >= 0 &&
      (dup2(as.outputFd, STDOUT_FILENO) < 0 || dup2(as.outputFd, STDERR_FILENO) < 0))
    error = errno;
  if (error == 0 && !SetIds(as)) error = errno;
  if (error == 0 && !IsUser(as)) error = EPERM;
  if (error == 0 && !CloseOnExecPastStandardStreams()) error = errno;
  if (error == 0) {
    ResetSignals();
    execve(as.path, as.argv, as.envp);
    error = errno;
  }
  // The parent reads this to learn why nothing ran; close-on-exec ended the
  // pipe for it otherwise.
  while (write(as.errorFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The errno a child of StartAs wrote before it ended, or 0 once the pipe
// closed on its exec.
int ReadStartError(int fd) {
  int error = 0;
  ssize_t count;
  do {
    count = read(fd, &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

bool ChildProcess::CanStartAs(const UserIdentity& user) {
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0) return false;
  return HoldsRoot() || (real == user.uid && effective == user.uid && saved == user.uid);
}

bool ChildProcess::StartAs(const UserIdentity& user, const std::string& path,
                           const std::vector<std::string>& arguments, Output output, pid_t& pid,
                           int* outputFd) {
  if (path.empty() || (output == Output::kCapture && outputFd == nullptr)) {
    errno = EINVAL;
    return false;
  }
  if (!CanStartAs(user)) {
    errno = EPERM;
    return false;
  }
  std::vector<std::string> argvTexts = {path};
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = platform::NullTerminated(argvTexts);
  const std::vector<std::string> environment = user.Environment();
  const std::vector<char*> envp = platform::NullTerminated(environment);

  // The child's end of its output; `captured` is ours of a captured one,
  // the caller's once the child runs.
  ScopedFd childOutput;
  int captured = -1;
  if (output == Output::kCapture) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    captured = fds[0];
    childOutput.reset(fds[1]);
  } else if (output == Output::kDiscard) {
    childOutput.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!childOutput.valid()) return false;
  }
  int errorFds[2];
  if (pipe2(errorFds, O_CLOEXEC) != 0) {
    const int error = errno;
    if (captured >= 0) close(captured);
    errno = error;
    return false;
  }
  ScopedFd errorRead(errorFds[0]), errorWrite(errorFds[1]);

  AsUser as{};
  as.path = path.c_str();
  as.argv = argv.data();
  as.envp = envp.data();
  as.uid = user.uid;
  as.gid = user.gid;
  as.groups = user.groups.data();
  as.groupCount = user.groups.size();
  as.dropRoot = HoldsRoot();
  as.outputFd = childOutput.get();
  as.errorFd = errorWrite.get();
  // No handler of ours may run in the child before it has dropped our
  // rights; the child clears the mask itself just before the program runs.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = fork();
  if (child == 0) RunAsUser(as);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) {
    if (captured >= 0) close(captured);
    errno = forkError;
    return false;
  }
  childOutput.reset();
  errorWrite.reset();
  const int startError = ReadStartError(errorRead.get());
  if (startError != 0) {
    int ignored = 0;
    (void)Wait(child, ignored);
    if (captured >= 0) close(captured);
    errno = startError;
    return false;
  }
  pid = child;
  if (output == Output::kCapture) *outputFd = captured;
  return true;
}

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
