#include "foundation/utils/ProcessUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/UserIdentity.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {
namespace {

constexpr char kComponent[] = "ProcessUtils";
constexpr char kOpenTool[] = "/usr/bin/open";
constexpr char kTrackingQuery[] = "mv=product&mv2=oqvx";
constexpr auto kBringToFrontTimeout = std::chrono::seconds(5);
constexpr auto kBringToFrontPoll = std::chrono::milliseconds(10);

// Waits for `pid` on a detached thread, so that a child nobody waits for does
// not stay a zombie. Without a thread to spare it stays one until we exit.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      (void)ChildProcess::Wait(pid, status);
    }).detach();
  } catch (const std::system_error&) {
  }
}

// True while `pid` runs: it has a /proc entry and has not ended.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the command name, which may itself hold ")".
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return false;
  const char state = line[nameEnd + 2];
  return state != 'Z' && state != 'X';
}

// There is no window server to ask: a running process counts as found, and
// activating it is a no-op that succeeds.
void BringToFront(pid_t pid, void* logger) {
  UtilityLog(logger, kivo::INFO, kComponent, "Searching for application with PID %d", pid);
  const auto deadline = std::chrono::steady_clock::now() + kBringToFrontTimeout;
  bool found = IsRunning(pid);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kBringToFrontPoll);
    found = IsRunning(pid);
  }
  if (!found) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Could not find any application running with PID %d. Cannot do bringToFront", pid);
    return;
  }
  UtilityLog(logger, kivo::INFO, kComponent, "Bring application with PID %d to front", pid);
  UtilityLog(logger, kivo::INFO, kComponent, "Bring to front success");
}

// Who a launch as the console user starts its program as: false, nothing
// to launch, when nobody is signed in. `asUser` is cleared when this process
// can become neither that user nor root: the program then runs as we are.
bool ConsoleUserLaunch(void* logger, UserIdentity& user, bool& asUser) {
  if (!UserIdentity::OfConsoleUser(user)) return false;
  asUser = ChildProcess::CanStartAs(user);
  if (!asUser)
    UtilityLog(logger, kivo::WARN, kComponent, "Can not change the effective user ID of process.");
  return true;
}

// Starts the program as we are, or as `user` when given.
bool StartChild(const UserIdentity* user, const std::string& path,
                const std::vector<std::string>& arguments, ChildProcess::Output output,
                pid_t& pid) {
  return user != nullptr ? ChildProcess::StartAs(*user, path, arguments, output, pid)
                         : ChildProcess::Start(path, arguments, output, pid);
}

bool Launch(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
            unsigned long& exitStatus, bool bringToFront, void* logger, const UserIdentity* user) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return false;

  UtilityLog(logger, kivo::DEBUG, kComponent, "Launch Process at path %s", path.c_str());
  for (size_t i = 0; i < arguments.size(); ++i)
    UtilityLog(logger, kivo::DEBUG, kComponent, "Launch Process With Arg %d : %s",
               static_cast<int>(i), arguments[i].c_str());
  UtilityLog(logger, kivo::INFO, kComponent, "Launch Process With Task ");

  pid_t pid = 0;
  if (!StartChild(user, path, arguments, ChildProcess::Output::kInherit, pid)) {
    const int error = errno;
    UtilityLog(logger, kivo::ERROR, kComponent,
               "launchedTaskWithLaunchPath failed with exception : %s",
               ("Could not start " + path + ": " + std::strerror(error) + " (errno " +
                std::to_string(error) + ")")
                   .c_str());
    return false;
  }
  if (bringToFront) BringToFront(pid, logger);
  if (!waitForExit) {
    ReapInBackground(pid);
    return true;
  }
  int status = 0;
  if (ChildProcess::Wait(pid, status))
    exitStatus = static_cast<unsigned long>(static_cast<long>(status));
  return true;
}

bool OpenApplication(const std::string& application, const std::vector<std::string>& arguments,
                     void* logger, const UserIdentity* user) {
  std::vector<std::string> command = {"-a", application};
  command.insert(command.end(), arguments.begin(), arguments.end());
  UtilityLog(logger, kivo::DEBUG, kComponent, "Launching App using command -  /usr/bin/open ");
  for (const auto& argument : command)
    UtilityLog(logger, kivo::DEBUG, kComponent, " %s", argument.c_str());

  // Output to /dev/null rather than to a pipe nobody reads, which would block
  // the tool once it filled.
  pid_t pid = 0;
  if (!StartChild(user, RootPath::Map(kOpenTool), command, ChildProcess::Output::kDiscard, pid))
    return false;
  ReapInBackground(pid);
  return true;
}

}  // namespace

bool ProcessUtils::LaunchProcess(const std::string& path, const std::vector<std::string>& arguments,
                                 unsigned long& /*processId*/, bool waitForExit,
                                 unsigned long& exitStatus, bool bringToFront,
                                 const int& /*launchOption*/, void* logger) {
  return Launch(path, arguments, waitForExit, exitStatus, bringToFront, logger, nullptr);
}

bool ProcessUtils::LaunchProcessDeElevated(const std::string& path,
                                           const std::vector<std::string>& arguments,
                                           unsigned long& /*processId*/, bool waitForExit,
                                           unsigned long& exitStatus, bool bringToFront,
                                           void* logger) {
  UtilityLog(logger, kivo::INFO, kComponent, "Launching process in de elevated mode %s",
             path.c_str());
  UserIdentity user;
  bool asUser = false;
  if (!ConsoleUserLaunch(logger, user, asUser)) return false;
  const bool launched = Launch(path, arguments, waitForExit, exitStatus, bringToFront, logger,
                               asUser ? &user : nullptr);
  if (!launched) UtilityLog(logger, kivo::ERROR, kComponent, "Launching the Process failed.");
  return launched;
}

bool ProcessUtils::LaunchAppViaOpen(const std::string& application,
                                    const std::vector<std::string>& arguments, void* logger) {
  return OpenApplication(application, arguments, logger, nullptr);
}

bool ProcessUtils::LaunchAppViaOpenDeElevated(const std::string& application,
                                              const std::vector<std::string>& arguments,
                                              void* logger) {
  UtilityLog(logger, kivo::INFO, kComponent, "Launching App in de elevated mode %s",
             application.c_str());
  UserIdentity user;
  bool asUser = false;
  if (!ConsoleUserLaunch(logger, user, asUser)) return false;
  (void)OpenApplication(application, arguments, logger, asUser ? &user : nullptr);
  return true;
}

bool ProcessUtils::OpenURL(const std::string& url, bool addTrackingQuery) {
  if (url.empty()) return false;
  std::string target = url;
  if (addTrackingQuery) {
    const size_t mark = url.find('?');
    if (mark == std::string::npos)
      target += '?';
    else if (mark + 1 != url.size())
      target += '&';
    target += kTrackingQuery;
  }
  // The default browser is whatever "open" hands the URL to.
  pid_t pid = 0;
  if (ChildProcess::Start(RootPath::Map(kOpenTool), {target}, ChildProcess::Output::kDiscard, pid))
    ReapInBackground(pid);
  return true;
}

}  // namespace KIVOUtils
