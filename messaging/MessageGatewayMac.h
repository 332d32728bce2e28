#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class HelperToolCommunicator;

// What the elevated relaunch needs to know of the gateway and the run.
struct ElevatedLaunch {
  std::string executablePath;  // the installer's own executable
  std::string channelName;     // the gateway's channel name
  std::string locale;          // the application context's locale
  // The value of the installer's own "test" option, when it has one.
  std::optional<std::string> testOption;
  // The install-source mode is ESD (1); not in OEM-ESD mode.
  bool esdMode = false;
  // The folder that holds the installer's bundle.
  std::string installerFolder;
  // This process: the child watches it, to end when its parent has. 0 gives none.
  pid_t parentPid = 0;
};

// The two platform steps of the message gateway: the unelevated parent's
// relaunch of itself as root, through the privileged helper tool or else
// with the administrator right directly, and the blessing of the helper tool
// in a process started elevated by other means. Logs under the component
// "MessageGatewayMac". Each call obtains its own authorization.
class MessageGatewayMac {
 public:
  // True when the elevated child was started (by the helper tool or by the
  // fallback); false when the user cancelled or refused the prompt, or no way
  // of starting it worked. Blocks while the helper tool answers (up to its
  // reply wait).
  // `childPid`: the child's process id (the "retCode" of the helper tool's
  // reply, or the process the fallback started), 0 when it is not known.
  static bool elevateAndLaunchProcess(const ElevatedLaunch& launch, pid_t& childPid);
  static bool elevateAndLaunchProcess(const ElevatedLaunch& launch,
                                      HelperToolCommunicator& communicator, pid_t& childPid);
  static bool elevateAndLaunchProcess(const ElevatedLaunch& launch,
                                      HelperToolCommunicator& communicator);

  // True when the helper tool was blessed.
  static bool authorizeAndBlessHelper();
  static bool authorizeAndBlessHelper(HelperToolCommunicator& communicator);

  // The child's command line: "--pipename=" + channel name, "--locale=" +
  // locale, "--test=" + value only when the test option is given, and
  // "--pid=" + the parent's process id when there is one.
  static std::vector<std::string> childArguments(const ElevatedLaunch& launch);

  // The files the helper tool copies before starting the child: in ESD mode
  // only, "<installer folder>/resources/OravoKPM.dylib" into "resources".
  static std::vector<std::pair<std::string, std::string>> dependencyFiles(
      const ElevatedLaunch& launch);

  // Reads the helper tool's reply to the launch, logging what it says: true
  // when "/output/result", lower-cased, is "success" and "/output/retCode"
  // is present; false (the caller falls back) otherwise.
  static bool launchSucceeded(const std::string& reply);
  // The process a successful launch reply names ("/output/retCode", a
  // positive number); 0 when it names none.
  static pid_t startedProcess(const std::string& reply);
};
