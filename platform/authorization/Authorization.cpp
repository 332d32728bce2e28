#include "platform/authorization/Authorization.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/authorization/ProcessSpawn.h"
#include "platform/facts/PlatformFacts.h"
#include "platform/posix/ScopedFd.h"

extern char** environ;

namespace platform {

namespace {

constexpr char kPkexec[] = "/usr/bin/pkexec";
constexpr char kEnv[] = "/usr/bin/env";
// pkexec's own exit codes: the user dismissed the prompt; the right was refused.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// Variables the started program needs to see the same root folder and facts.
constexpr const char* kPassedOnVariables[] = {"QUORVANE_ROOT", "QUORVANE_FACTS"};
// A person answers a prompt; one left this long unanswered counts as dismissed.
constexpr std::chrono::minutes kPromptWait(5);
// pkexec's command name while it asks; the program it starts has its own.
constexpr char kPkexecName[] = "pkexec";
// Between pkexec letting go of the answer pipe and its start of the program
// or its end lie moments: 2 s at most, looked at every 10 ms.
constexpr int kSettleTries = 200;
constexpr std::chrono::milliseconds kSettlePause(10);

bool RunsAsRoot() { return geteuid() == 0; }

// pkexec below the root folder, as the other system tools are found: a test
// root holds a stand-in there.
std::string PkexecPath() {
  std::string root;
  if (const char* value = std::getenv("QUORVANE_ROOT")) root = value;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + kPkexec;
}

// pkexec's exit code as the user's answer to its prompt; empty for any other.
std::optional<OSStatus> Refusal(int exitStatus) {
  if (exitStatus == kPkexecDismissed) return Authorization::kCanceled;
  if (exitStatus == kPkexecNotAuthorized) return Authorization::kDenied;
  return std::nullopt;
}

// Waits until nothing more can be read from `fd`, up to `limit`; false on
// time-out or when it cannot wait.
bool WaitForEnd(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char ignored[64];
    const ssize_t count = read(fd, ignored, sizeof ignored);
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

// How the program is started as root, with the environment it gets.
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
};

Launch PrivilegedLaunch(const std::string& path, const std::vector<std::string>& arguments) {
  Launch launch;
  if (RunsAsRoot()) {
    launch.argv.push_back(path);
    launch.environment = ProcessSpawn::EnvironmentWith("PKEXEC_UID", std::to_string(getuid()));
  } else {
    // pkexec clears the environment, and sets PKEXEC_UID itself.
    launch.argv = {PkexecPath()};
    std::vector<std::string> assignments;
    for (const char* name : kPassedOnVariables)
      if (const char* value = std::getenv(name))
        assignments.push_back(std::string(name) + "=" + value);
    if (!assignments.empty()) {
      launch.argv.push_back(kEnv);
      launch.argv.insert(launch.argv.end(), assignments.begin(), assignments.end());
    }
    launch.argv.push_back(path);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
      launch.environment.push_back(*entry);
  }
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  return launch;
}

// The command name the kernel shows for `pid` ("" when it is gone).
std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// After pkexec let go of its end of the answer pipe: it either started the
// program (and no longer carries pkexec's name) or ended (and its exit code
// says why). Either follows within moments; a pkexec that does neither is
// left to the background reaper and claims nothing.
OSStatus AfterAnswer(pid_t pid, bool& running) {
  for (int tries = 0; tries < kSettleTries; ++tries) {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid, &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid) {
      // Refused, or the program ran and ended already.
      const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return Refusal(exitStatus).value_or(Authorization::kSuccess);
    }
    if (waited < 0) return Authorization::kToolExecuteFailure;
    if (CommandName(pid) != kPkexecName) {
      running = true;
      return Authorization::kSuccess;
    }
    std::this_thread::sleep_for(kSettlePause);
  }
  ProcessSpawn::ReapInBackground(pid);
  return Authorization::kToolExecuteFailure;
}

// Starts `launch` through pkexec and waits for the user's answer. pkexec
// marks every descriptor past the standard streams close-on-exec only once
// the user has authorised it, so a pipe end it holds closes when it starts
// the program or when it ends. `started` is the running program's id: pkexec
// becomes the program it starts.
OSStatus StartThroughPkexec(const Launch& launch, pid_t& started) {
  started = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Authorization::kToolExecuteFailure;
  ScopedFd answerRead(fds[0]), answerWrite(fds[1]);
  pid_t pid = 0;
  int error = 0;
  if (!ProcessSpawn::StartKeeping(launch.argv, launch.environment, answerWrite.get(), pid, error))
    return Authorization::kToolExecuteFailure;
  answerWrite.reset();
  if (!WaitForEnd(answerRead.get(), kPromptWait)) {
    // pkexec runs as our real user until it is authorised, so it can be
    // stopped; its end is reaped in the background.
    kill(pid, SIGTERM);
    ProcessSpawn::ReapInBackground(pid);
    return Authorization::kCanceled;
  }
  bool running = false;
  const OSStatus answer = AfterAnswer(pid, running);
  if (running) {
    ProcessSpawn::ReapInBackground(pid);
    started = pid;
  }
  return answer;
}

}  // namespace

OSStatus Authorization::Create(AuthorizationRef& authorization) {
  authorization.granted = false;
  authorization.answer.reset();
  if (const std::optional<std::string> forced = PlatformFacts::ForcedAuthorizationPrompt())
    return *forced == "cancel" ? kCanceled : kDenied;
  if (!RunsAsRoot() && access(PkexecPath().c_str(), X_OK) != 0) return kInteractionNotAllowed;
  authorization.granted = true;
  return kSuccess;
}

OSStatus Authorization::ExecuteWithPrivileges(AuthorizationRef& authorization,
                                              const std::string& path,
                                              const std::vector<std::string>& arguments,
                                              pid_t* started) {
  if (!authorization.granted) return kInvalidRef;
  if (authorization.answer && *authorization.answer != kSuccess) return *authorization.answer;
  const Launch launch = PrivilegedLaunch(path, arguments);
  pid_t pid = 0;
  OSStatus answer = kSuccess;
  if (RunsAsRoot()) {
    int error = 0;
    if (!ProcessSpawn::Start(launch.argv, launch.environment, pid, error))
      return kToolExecuteFailure;
    ProcessSpawn::ReapInBackground(pid);
  } else {
    answer = StartThroughPkexec(launch, pid);
    if (answer != kToolExecuteFailure) authorization.answer = answer;
  }
  if (started != nullptr) *started = answer == kSuccess ? pid : 0;
  return answer;
}

OSStatus Authorization::RunWithPrivileges(AuthorizationRef& authorization, const std::string& path,
                                          const std::vector<std::string>& arguments,
                                          int& exitStatus) {
  if (!authorization.granted) return kInvalidRef;
  if (authorization.answer && *authorization.answer != kSuccess) return *authorization.answer;
  const Launch launch = PrivilegedLaunch(path, arguments);
  pid_t pid = 0;
  int error = 0;
  if (!ProcessSpawn::Start(launch.argv, launch.environment, pid, error) ||
      !ProcessSpawn::Wait(pid, exitStatus))
    return kToolExecuteFailure;
  if (RunsAsRoot()) return kSuccess;
  authorization.answer = Refusal(exitStatus).value_or(kSuccess);
  return *authorization.answer;
}

bool Authorization::WasGrantedElevation() {
  return RunsAsRoot() && std::getenv("PKEXEC_UID") != nullptr;
}

}  // namespace platform
