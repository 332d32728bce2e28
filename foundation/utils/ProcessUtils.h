#pragma once

#include <string>
#include <vector>

namespace KIVOUtils {

// Starts other programs: executables with arguments, application bundles
// through "/usr/bin/open", web pages in the default browser. Never through a
// shell; children inherit the environment and the standard streams unless
// stated. Lines go to `logger` by the utility log convention, tag
// "ProcessUtils". A child that is not waited for is reaped in the background.
class ProcessUtils {
 public:
  // True when the process started. `processId` and `launchOption` are not
  // used. `exitStatus` (the exit code, or 128 plus the signal number) is
  // written only when `waitForExit` is set and the process started.
  // `bringToFront` looks for the process for up to 5 s; its outcome does not
  // change the answer.
  static bool LaunchProcess(const std::string& path, const std::vector<std::string>& arguments,
                            unsigned long& processId, bool waitForExit, unsigned long& exitStatus,
                            bool bringToFront, const int& launchOption, void* logger);
  // LaunchProcess with the program run as the console user: every user and
  // group id, the groups and HOME, USER and LOGNAME are the user's
  // (ChildProcess::StartAs); this process's own ids never change. False,
  // with nothing started, when nobody is signed in or the program cannot run
  // as the user. A process that can become neither the user nor root starts
  // it as itself, with a warning.
  static bool LaunchProcessDeElevated(const std::string& path,
                                      const std::vector<std::string>& arguments,
                                      unsigned long& processId, bool waitForExit,
                                      unsigned long& exitStatus, bool bringToFront, void* logger);
  // Starts "/usr/bin/open -a <application> <arguments...>" and does not wait
  // for it; true once the tool started. Its output goes to /dev/null.
  static bool LaunchAppViaOpen(const std::string& application,
                               const std::vector<std::string>& arguments, void* logger);
  // LaunchAppViaOpen with the tool, and so the application, run as the
  // console user as LaunchProcessDeElevated runs its program; true once the
  // launch was made, false when nobody is signed in.
  static bool LaunchAppViaOpenDeElevated(const std::string& application,
                                         const std::vector<std::string>& arguments, void* logger);
  // Opens `url` in the default browser, with "mv=product&mv2=oqvx" appended
  // when `addTrackingQuery` is set. False only for an empty URL.
  static bool OpenURL(const std::string& url, bool addTrackingQuery);
};

}  // namespace KIVOUtils
