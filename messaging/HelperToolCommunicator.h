#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/NativeCriticalSection.h"
#include "platform/authorization/Authorization.h"
#include "platform/posix/ScopedFd.h"

// The client of the privileged helper tool (peers/helper-tool): obtains the
// administrator right, blesses the helper tool (installs it from the
// installer's bundle and starts it as root), and has it start processes as
// root through request and reply XML on its service socket
// (platform/xpc/ServiceSocket.h, framed by platform/xpc/MessageFrame.h).
// Logs under the component "HelperToolCommunicator". Any thread may call;
// requests run one at a time.
class HelperToolCommunicator {
 public:
  // The result of every sending operation.
  enum RequestStatus : int {
    kNoConnection = 0,  // no connection could be made; nothing was sent
    kError = 1,         // the service is missing or the connection broke; it is dropped
    kNotSuccess = 2,    // a reply that is not XML or whose "/output/result" is not "Success"
    kTimedOut = 3,      // no reply within the wait
    kSuccess = 4,       // a reply whose "/output/result" is "Success"
  };

  static constexpr char kServiceName[] = "com.oravo.oqv.installer.v2";
  static constexpr char kOlderServiceName[] = "com.oravo.oqv.installer";

  // What a communicator is made with; the defaults are the product's, tests
  // change them.
  struct Options {
    // The bundle the helper tool is blessed from; empty: the installer's own.
    std::string installerBundle;
    // How long a request waits for its reply, unless it waits for its process.
    std::chrono::milliseconds replyWait{60000};
  };

  // The process's communicator, made on first use with the default options.
  static HelperToolCommunicator* getInstance();

  // With the product's options.
  HelperToolCommunicator();
  explicit HelperToolCommunicator(Options options);
  HelperToolCommunicator(const HelperToolCommunicator&) = delete;
  HelperToolCommunicator& operator=(const HelperToolCommunicator&) = delete;

  // 0, or the code of the refusal: -60006 when the user cancelled the prompt.
  platform::OSStatus getAuthorizationRef(platform::AuthorizationRef* authorization);

  // Installs the helper tool from the bundle's
  // "Contents/Library/LaunchServices/com.oravo.oqv.installer.v2", after
  // verifying its signature as the maker's, as
  // "/Library/PrivilegedHelperTools/com.oravo.oqv.installer.v2" (below the root
  // folder) and starts it as root unless it answers already: up to 6 tries,
  // 100 ms apart, and no try after one whose prompt the user answered (the
  // answer stays in `authorization`). False, without trying, when XPC is not
  // supported.
  bool blessHelper(platform::AuthorizationRef* authorization);

  // True from macOS 10.8 on (the version from the platform facts).
  bool isXPCSupported();

  // Sends a "createProcess" request (buildActionRequest) to the current
  // helper tool and answers its status; `reply` receives the reply text.
  int launchProcessViaHelperTool(const std::string& processPath,
                                 const std::vector<std::string>& cmdArgs, bool waitForFinish,
                                 std::string& reply,
                                 const std::vector<std::pair<std::string, std::string>>& files,
                                 const std::vector<std::pair<std::string, std::string>>& folders);

  // Sends `request` to the current helper tool and, when that does not
  // succeed and `tryOlderHelper` is set, to the older one. A reply that is XML
  // gets the child "usedFallback" ("true" or "false").
  int sendMessageToHelperTool(const std::string& request, std::string& reply, bool tryOlderHelper);

  // Sends `request` on the kept connection, connecting to `serviceName` when
  // there is none (an existing connection serves whatever name is passed),
  // and waits for the reply: without limit when the request's waitForFinish
  // is "true" in any case, else the reply wait. `reply` is
  // "<output><result>Fail</result></output>" until a reply arrives. A
  // connection that timed out is dropped, so its late reply is never taken
  // for the next request's.
  int sendMessageToHelperToolInternal(const std::string& serviceName, const std::string& request,
                                      std::string& reply);

  // Has the suite's installer application bless the helper tool again: 2
  // when XPC is not supported, else 4 (the launch's own status is only logged).
  int reBlessHelperToolUsingREZ();

  // The "createProcess" request XML: "action" with "actionType" and
  // "actionArgs" ("cmdArgs" of "cmdArg", "processPath", "waitForFinish", and
  // "dependencies" of "file" and "folder" pairs only when there are any).
  // False when the XML cannot be made (a text XML cannot hold).
  [[nodiscard]] static bool buildActionRequest(
      const std::string& processPath, const std::vector<std::string>& cmdArgs, bool waitForFinish,
      const std::vector<std::pair<std::string, std::string>>& files,
      const std::vector<std::pair<std::string, std::string>>& folders, std::string& request);

  // True when `request`'s "/action/actionArgs/waitForFinish", lower-cased,
  // is "true": its reply is waited for without limit.
  static bool waitsWithoutLimit(const std::string& request);

 private:
  // Connects to `serviceName`'s socket: kSuccess, or the status to answer
  // (kNoConnection, or kError for a missing service).
  int openConnection(const std::string& serviceName);
  // Sends on the kept connection and waits; the status, with `reply` set
  // when one came.
  int exchange(const std::string& request, std::string& reply);
  // Closes the kept connection (made again on the next request).
  void dropConnection();
  // An error on the connection, as the helper tool's side reports it: `code`
  // is an errno value. Drops the connection; answers kError.
  int connectionError(int code);
  // Copies the helper tool's bundle copy into place and starts it; one try.
  bool blessOnce(platform::AuthorizationRef& authorization, std::string& error);

  const Options options_;
  // The kept connection; invalid when there is none. Guarded by lock_.
  platform::ScopedFd connection_;
  KIVOUtils::NativeCriticalSection lock_{"OQVX.EM.HELPERTOOLINTF.LOCK.ID"};
};
