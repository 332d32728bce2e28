/*
 * Implements ProcessSpawn on posix_spawn. Every start goes through Spawn, which builds
 * null-terminated argument and environment arrays and the spawn attributes. Start spawns argv[0]
 * as given; StartKeeping adds a file action that keeps one descriptor open in the child;
 * StartOpened spawns through the child's /proc path of an open descriptor. Wait and
 * ReapInBackground both rely on WaitForProcess.
 */
#include "platform/authorization/ProcessSpawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/posix/ExecArguments.h"
#include "platform/posix/ProcessWait.h"
#include "platform/posix/SpawnAttributes.h"

extern char** environ;

namespace platform {

namespace {

// `error` receives posix_spawn's returned error number, which posix_spawn does not put in errno;
// ENOMEM is reported when the attributes could not be set up.
bool Spawn(const std::string& program, const std::vector<std::string>& argv,
           const std::vector<std::string>& environment, pid_t& pid, int& error,
           const posix_spawn_file_actions_t* actions = nullptr) {
  SpawnAttributes attributes;
  if (!attributes.ok()) {
    error = ENOMEM;
    return false;
  }
  // The char* arrays point into the caller's strings, which stay alive for the whole call.
  std::vector<char*> arguments = NullTerminated(argv);
  std::vector<char*> variables = NullTerminated(environment);
  error = posix_spawn(&pid, program.c_str(), actions, attributes.get(), arguments.data(),
                      variables.data());
  return error == 0;
}

}  // namespace

std::vector<std::string> ProcessSpawn::EnvironmentWith(const std::string& name,
                                                       const std::string& value) {
  const std::string prefix = name + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The comparison includes the "=", so for "PKEXEC_UID" the entry "PKEXEC_UID=4242" is dropped
    // while "PKEXEC_UIDX=1" is kept. Every entry of that name is removed, and a single new one is
    // appended at the end.
    if (text.compare(0, prefix.size(), prefix) != 0) environment.push_back(text);
  }
  environment.push_back(prefix + value);
  return environment;
}

bool ProcessSpawn::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, pid_t& pid, int& error) {
  // argv[0] serves as both the program's path and its first argument, so an empty one is rejected
  // before spawning.
  if (argv.empty() || argv[0].empty()) {
    error = EINVAL;
    return false;
  }
  return Spawn(argv[0], argv, environment, pid, error);
}

bool ProcessSpawn::StartKeeping(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment, int keptFd, pid_t& pid,
                                int& error) {
  if (argv.empty() || argv[0].empty() || keptFd < 0) {
    error = EINVAL;
    return false;
  }
  posix_spawn_file_actions_t actions;
  error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return false;
  // Duplicated onto itself, the descriptor loses close-on-exec in this child
  // alone (POSIX 2024, as glibc does); ours keeps it, so no other program
  // started meanwhile inherits it.
  error = posix_spawn_file_actions_adddup2(&actions, keptFd, keptFd);
  // Spawn runs only if the dup2 action was added, and the actions are destroyed on both paths.
  const bool started = error == 0 && Spawn(argv[0], argv, environment, pid, error, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

bool ProcessSpawn::StartOpened(int fd, const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment, pid_t& pid,
                               int& error) {
  if (fd < 0 || argv.empty()) {
    error = EINVAL;
    return false;
  }
  // The child's copy of `fd` lasts until its exec has opened the file through
  // it, so a descriptor closed on exec serves and does not leak into the program.
  return Spawn("/proc/self/fd/" + std::to_string(fd), argv, environment, pid, error);
}

bool ProcessSpawn::Wait(pid_t pid, int& exitStatus) {
  return platform::WaitForProcess(pid, exitStatus);
}

void ProcessSpawn::ReapInBackground(pid_t pid) {
  // The thread captures only the pid; Wait's result is ignored, so a pid that cannot be waited for
  // simply ends the thread.
  std::thread([pid] {
    int ignored = 0;
    (void)Wait(pid, ignored);
  }).detach();
}

}  // namespace platform
