#include "platform/authorization/Authorization.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/authorization/ProcessSpawn.h"
#include "platform/facts/PlatformFacts.h"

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

bool RunsAsRoot() { return geteuid() == 0; }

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
    launch.argv = {kPkexec};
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

}  // namespace

OSStatus Authorization::Create(AuthorizationRef& authorization) {
  authorization.granted = false;
  if (const std::optional<std::string> forced = PlatformFacts::ForcedAuthorizationPrompt())
    return *forced == "cancel" ? kCanceled : kDenied;
  if (!RunsAsRoot() && access(kPkexec, X_OK) != 0) return kInteractionNotAllowed;
  authorization.granted = true;
  return kSuccess;
}

OSStatus Authorization::ExecuteWithPrivileges(const AuthorizationRef& authorization,
                                              const std::string& path,
                                              const std::vector<std::string>& arguments) {
  if (!authorization.granted) return kInvalidRef;
  const Launch launch = PrivilegedLaunch(path, arguments);
  pid_t pid = 0;
  int error = 0;
  if (!ProcessSpawn::Start(launch.argv, launch.environment, pid, error)) return kToolExecuteFailure;
  ProcessSpawn::ReapInBackground(pid);
  return kSuccess;
}

OSStatus Authorization::RunWithPrivileges(const AuthorizationRef& authorization,
                                          const std::string& path,
                                          const std::vector<std::string>& arguments,
                                          int& exitStatus) {
  if (!authorization.granted) return kInvalidRef;
  const Launch launch = PrivilegedLaunch(path, arguments);
  pid_t pid = 0;
  int error = 0;
  if (!ProcessSpawn::Start(launch.argv, launch.environment, pid, error) ||
      !ProcessSpawn::Wait(pid, exitStatus))
    return kToolExecuteFailure;
  if (!RunsAsRoot() && exitStatus == kPkexecDismissed) return kCanceled;
  if (!RunsAsRoot() && exitStatus == kPkexecNotAuthorized) return kDenied;
  return kSuccess;
}

bool Authorization::WasGrantedElevation() {
  return RunsAsRoot() && std::getenv("PKEXEC_UID") != nullptr;
}

}  // namespace platform
