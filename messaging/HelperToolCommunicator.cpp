/*
 * Runs a privileged helper tool and exchanges XML messages with it over a local service socket.
 * blessHelper checks the helper's signature and runs it as root with "--bless" so that it installs
 * itself and starts serving. launchProcessViaHelperTool builds a createProcess action and sends it
 * through sendMessageToHelperTool, which can retry against an older service name and tags the
 * reply with usedFallback. Each instance holds one connection, guarded by lock_, opened on the
 * first exchange and dropped on a timeout or socket error so the next call reconnects. A reply
 * counts as a success only when /output/result is exactly "Success".
 */
#include "messaging/HelperToolCommunicator.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/MakerRootCertificate.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"

using KIVOUtils::FileUtils;
using platform::MessageFrame;

namespace {

constexpr char kComponent[] = "HelperToolCommunicator";
// Callers always get this failure XML in reply when no exchange completes.
constexpr char kDefaultReply[] = "<output><result>Fail</result></output>";
// Six tries 100 ms apart bound the wait for a blessing to roughly half a second of pauses.
constexpr int kBlessTries = 6;
constexpr std::chrono::milliseconds kPause(100);

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The service's socket location, mapped through RootPath.
std::string SocketPath(const std::string& serviceName) {
  return KIVOUtils::RootPath::Map(platform::ServiceSocket::Location(serviceName));
}

// The helper tool is run as root only when it verifies against the maker's
// root and its chain names the maker; `error` says why not. `file` is then
// the file verified, open. The tool installs itself from its own path, with
// the signature beside it, so a private copy, where another user could
// change the file, lies in `beside` with its signature.
bool SignedByMaker(const std::string& path, platform::PrivateFolder& beside,
                   platform::VerifiedFile& file, std::string& error) {
  const platform::CodeSignature::Verification verification =
      platform::VerifiedFile::Open(path, kMakerRootCertificate, beside, file);
  if (!verification.valid()) {
    error = "The helper tool " + path + " failed its signature check: " + verification.reason;
    return false;
  }
  // The signing authorities are joined with "{|}" into one text for the chain check.
  if (!KIVOUtils::CryptUtils::VerifyOravoChainCertificate(
          StringUtils::CombineStrings(verification.authorities, "{|}"))) {
    error = "The helper tool " + path + " is not signed by the maker";
    // Resetting the file closes the verified copy so that the caller cannot run a file whose chain
    // failed.
    file.Reset();
    return false;
  }
  return true;
}

// Each pair becomes a kind element holding source and destination children. Once ok is false, the
// && chain stops adding children for the remaining pairs.
void AddPairs(KIVOUtils::XMLParser& parser, void* dependencies, const char* kind,
              const std::vector<std::pair<std::string, std::string>>& pairs, bool& ok) {
  for (const auto& [source, destination] : pairs) {
    void* entry = nullptr;
    ok = ok && parser.addChildToNode(kind, "", dependencies, entry) &&
         parser.addChildToNode("source", source, entry) &&
         parser.addChildToNode("destination", destination, entry);
  }
}

}  // namespace

// A function-local static: the single instance is built on the first call with default Options,
// and the language makes that initialisation thread-safe.
HelperToolCommunicator* HelperToolCommunicator::getInstance() {
  static HelperToolCommunicator instance;
  return &instance;
}

HelperToolCommunicator::HelperToolCommunicator() : HelperToolCommunicator(Options()) {}

HelperToolCommunicator::HelperToolCommunicator(Options options) : options_(std::move(options)) {}

platform::OSStatus HelperToolCommunicator::getAuthorizationRef(
    platform::AuthorizationRef* authorization) {
  Log(kivo::INFO, "Inside getAuthorizationRef");
  // A null pointer gives kInvalidRef and creates nothing.
  const platform::OSStatus status = authorization != nullptr
                                        ? platform::Authorization::Create(*authorization)
                                        : platform::Authorization::kInvalidRef;
  Log(kivo::INFO, "Inside getAuthorizationRef. Return Status: %ld", static_cast<long>(status));
  return status;
}

bool HelperToolCommunicator::isXPCSupported() {
  Log(kivo::INFO, "Inside isXPCSupported");
  KIVOUtils::OSUtils::OSVersion version;
  // Supported from 10.8 on: 10.7 fails, while 10.8 and 12.1 pass. A version that cannot be read
  // counts as unsupported.
  if (!KIVOUtils::OSUtils::GetCurrentOSVersion(version) ||
      (version.major < 11 && !(version.major == 10 && version.minor >= 8))) {
    Log(kivo::INFO, "Inside isXPCSupported. XPC is not supported on current OS.");
    return false;
  }
  Log(kivo::TRACE, "Inside isXPCSupported. XPC is supported on current OS.");
  return true;
}

bool HelperToolCommunicator::blessHelper(platform::AuthorizationRef* authorization) {
  Log(kivo::INFO, "Inside blessHelper");
  if (!isXPCSupported()) return false;
  // Reported when authorization is null, since then every try fails without running anything.
  std::string error = "No authorization";
  for (int attempt = 0; attempt < kBlessTries; ++attempt) {
    // With a null authorization, all six tries fail after pauses and then the error is logged.
    if (authorization != nullptr && blessOnce(*authorization, error)) {
      Log(kivo::INFO, "Inside blessHelper | SMJobBlessHelper blessed successfully");
      return true;
    }
    // The user has answered this elevation's prompt: another try would ask
    // again, and after a refusal must not start anything.
    if (authorization != nullptr && authorization->answer) break;
    std::this_thread::sleep_for(kPause);
  }
  Log(kivo::ERROR, "Inside blessHelper | Error in blessing SMJobBlessHelper");
  Log(kivo::ERROR, "Inside blessHelper | Error: %s", error.c_str());
  return false;
}

bool HelperToolCommunicator::blessOnce(platform::AuthorizationRef& authorization,
                                       std::string& error) {
  // The configured bundle path wins; the lookup runs only when none is set.
  std::string bundle = options_.installerBundle;
  if (bundle.empty() && !FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE, bundle)) {
    error = "The installer's bundle cannot be found";
    return false;
  }
  const std::string helper = bundle + "/Contents/Library/LaunchServices/" + kServiceName;
  std::string temporary;
  (void)FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temporary);
  platform::PrivateFolder copy(temporary);
  platform::VerifiedFile verified;
  if (!SignedByMaker(helper, copy, verified, error)) return false;
  // Run as root, it installs itself and starts serving unless one serves
  // already. Root runs the very file it verified, through its descriptor;
  // pkexec, asked by another user, is given the path that user authorises.
  const std::string program = geteuid() == 0 ? verified.DescriptorPath() : helper;
  int exitStatus = 0;
  const platform::OSStatus status =
      platform::Authorization::RunWithPrivileges(authorization, program, {"--bless"}, exitStatus);
  // Failure to run the program at all is told apart from the helper running and then failing.
  if (status != platform::Authorization::kSuccess) {
    error = "The helper tool could not be run as root (" + std::to_string(status) + ")";
    return false;
  }
  if (exitStatus != 0) {
    error = "The helper tool failed to install and start (" + std::to_string(exitStatus) + ")";
    return false;
  }
  return true;
}

int HelperToolCommunicator::launchProcessViaHelperTool(
    const std::string& processPath, const std::vector<std::string>& cmdArgs, bool waitForFinish,
    std::string& reply, const std::vector<std::pair<std::string, std::string>>& files,
    const std::vector<std::pair<std::string, std::string>>& folders) {
  Log(kivo::INFO, "Method Entry: launchProcessViaHelperTool path = %s", processPath.c_str());
  std::string request;
  // A request that cannot be built is reported as kNoConnection with the default reply, without
  // touching the socket.
  if (!buildActionRequest(processPath, cmdArgs, waitForFinish, files, folders, request)) {
    Log(kivo::ERROR, "Failed to build the helper tool request for %s", processPath.c_str());
    reply = kDefaultReply;
    return kNoConnection;
  }
  Log(kivo::INFO, "launchProcessViaHelperTool request: %s", request.c_str());
  // Launch requests never retry against the older helper.
  const int status = sendMessageToHelperTool(request, reply, false);
  Log(kivo::INFO, "launchProcessViaHelperTool status: %d reply: %s", status, reply.c_str());
  return status;
}

int HelperToolCommunicator::sendMessageToHelperTool(const std::string& request, std::string& reply,
                                                    bool tryOlderHelper) {
  int status = sendMessageToHelperToolInternal(kServiceName, request, reply);
  bool usedFallback = false;
  // On failure the connection is dropped so the internal call opens a new one to the older
  // service. The inner scope releases lock_ before that call, which takes lock_ itself.
  if (status != kSuccess && tryOlderHelper) {
    {
      KIVOUtils::AutoAcquireCriticalSection hold(lock_);
      dropConnection();
    }
    reply.clear();
    std::this_thread::sleep_for(kPause);
    Log(kivo::TRACE, "Method Entry: sendMessageToHelperTool. Trying with OLD helper");
    status = sendMessageToHelperToolInternal(kOlderServiceName, request, reply);
    usedFallback = true;
  }
  // The usedFallback child is added only when the reply parses as XML with a root; otherwise the
  // reply goes back unchanged. The status is never changed here.
  KIVOUtils::XMLParser parser;
  void* root = nullptr;
  std::string rewritten;
  if (parser.initWithXMLString(reply) && parser.getRootNode(root) && root != nullptr &&
      parser.addChildToNode("usedFallback", usedFallback ? "true" : "false", root) &&
      parser.getXMLString(rewritten)) {
    reply = rewritten;
    Log(kivo::TRACE, "Inside sendMessageToHelperTool. Response XML: %s", reply.c_str());
  }
  return status;
}

int HelperToolCommunicator::sendMessageToHelperToolInternal(const std::string& serviceName,
                                                            const std::string& request,
                                                            std::string& reply) {
  Log(kivo::INFO, "Method Entry: sendMessageToHelperToolInternal inactionXML = %s with helper %s",
      request.c_str(), serviceName.c_str());
  // The lock is held through the connect and the exchange so that requests on the shared
  // connection cannot interleave.
  KIVOUtils::AutoAcquireCriticalSection hold(lock_);
  std::string received = kDefaultReply;
  // An open connection is reused whatever serviceName is passed; the name matters only when a new
  // connection is made.
  int status = connection_.valid() ? kSuccess : openConnection(serviceName);
  if (status == kNoConnection) Log(kivo::ERROR, "sendMessageToHelperToolInternal failed!");
  if (status == kSuccess) status = exchange(request, received);
  // reply is always written; it keeps the default failure XML when no reply was read.
  reply = received;
  return status;
}

int HelperToolCommunicator::openConnection(const std::string& serviceName) {
  int error = 0;
  // kNoService logs the errno and maps to kError; kCannotMake maps to kNoConnection.
  switch (platform::ServiceSocket::Connect(SocketPath(serviceName), connection_, error)) {
    case platform::ServiceSocket::ConnectResult::kConnected:
      return kSuccess;
    case platform::ServiceSocket::ConnectResult::kNoService:
      return connectionError(error);
    case platform::ServiceSocket::ConnectResult::kCannotMake:
      break;
  }
  return kNoConnection;
}

int HelperToolCommunicator::exchange(const std::string& request, std::string& reply) {
  // When waitForFinish is true, both the write and the read wait without limit (-1). Otherwise
  // each waits options_.replyWait milliseconds.
  const bool unlimited = waitsWithoutLimit(request);
  const int64_t waitMs = unlimited ? -1 : static_cast<int64_t>(options_.replyWait.count());
  int error = 0;
  std::string received;
  // The read starts only after the whole request has been written.
  MessageFrame::Result result = MessageFrame::Write(connection_.get(), request, waitMs, error);
  if (result == MessageFrame::Result::kDone) {
    if (unlimited) Log(kivo::TRACE, "sendMessageToHelperToolInternal: waitforfinish is true");
    result = MessageFrame::Read(connection_.get(), received, waitMs, error);
  }
  switch (result) {
    case MessageFrame::Result::kDone:
      break;
    case MessageFrame::Result::kTimedOut:
      Log(kivo::ERROR, "sendMessageToHelperToolInternal: Wait Timed Out");
      // Dropping the connection means the next call opens a fresh one rather than reading this
      // request's late reply.
      dropConnection();
      return kTimedOut;
    case MessageFrame::Result::kClosed:
      return connectionError(ECONNRESET);
    case MessageFrame::Result::kTooLong:
      return connectionError(EMSGSIZE);
    case MessageFrame::Result::kFailed:
      return connectionError(error);
  }
  // The caller receives the reply text even when it parses badly or reports failure.
  reply = received;
  Log(kivo::TRACE, "sendMessageToHelperToolInternal: Response %s!!", reply.c_str());
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(reply)) {
    Log(kivo::ERROR, "sendMessageToHelperToolInternal initWithXMLString failed for string %s",
        reply.c_str());
    return kNotSuccess;
  }
  std::string outcome;
  // The match is exact: "success" or a missing result node gives kNotSuccess.
  if (!parser.stringValueForXQuery("/output/result", outcome) || outcome != "Success")
    return kNotSuccess;
  Log(kivo::TRACE, "sendMessageToHelperToolInternal: Success!!");
  return kSuccess;
}

// Any errno maps to kError once it is logged and the connection is dropped.
int HelperToolCommunicator::connectionError(int code) {
  Log(kivo::ERROR, "sendMessageToHelperToolInternal ERROR %s:%d", std::strerror(code), code);
  dropConnection();
  Log(kivo::ERROR, "connection with helper tool invalidated");
  return kError;
}

void HelperToolCommunicator::dropConnection() { connection_.reset(); }

// Returns kSuccess whenever XPC is supported, even if the path lookup fails or the launch does.
// The installer executable is started with "--mode=blessHelper" without waiting for it to finish.
int HelperToolCommunicator::reBlessHelperToolUsingREZ() {
  Log(kivo::INFO, "Inside reBlessHelperToolUsingREZ");
  if (!isXPCSupported()) return kNotSuccess;
  std::string path;
  if (FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, path) &&
      FileUtils::AppendPath(path, "Utils") &&
      FileUtils::AppendPath(path, "Quorvane Installer.app") &&
      FileUtils::AppendPath(path, "/Contents/MacOS/Install")) {
    Log(kivo::TRACE, "Inside reBlessHelperToolUsingREZ. Launching executable from path: %s",
        path.c_str());
    std::string reply;
    (void)launchProcessViaHelperTool(path, {"--mode=blessHelper"}, false, reply, {}, {});
    Log(kivo::TRACE, "Inside reBlessHelperToolUsingREZ. Response XML: %s", reply.c_str());
  }
  return kSuccess;
}

bool HelperToolCommunicator::buildActionRequest(
    const std::string& processPath, const std::vector<std::string>& cmdArgs, bool waitForFinish,
    const std::vector<std::pair<std::string, std::string>>& files,
    const std::vector<std::pair<std::string, std::string>>& folders, std::string& request) {
  KIVOUtils::XMLParser parser;
  void* root = nullptr;
  void* actionArgs = nullptr;
  void* arguments = nullptr;
  // Builds <action> with actionType "createProcess" and actionArgs holding cmdArgs, processPath
  // and waitForFinish. The first failing step short-circuits the rest of the chain.
  bool ok = parser.initWithXMLString("<action></action>") && parser.getRootNode(root) &&
            parser.addChildToNode("actionType", "createProcess", root) &&
            parser.addChildToNode("actionArgs", "", root, actionArgs) &&
            parser.addChildToNode("cmdArgs", "", actionArgs, arguments);
  for (const std::string& argument : cmdArgs)
    ok = ok && parser.addChildToNode("cmdArg", argument, arguments);
  ok = ok && parser.addChildToNode("processPath", processPath, actionArgs) &&
       parser.addChildToNode("waitForFinish", waitForFinish ? "true" : "false", actionArgs);
  // A dependencies element is added only when there are files or folders, with the files listed
  // before the folders.
  if (ok && (!files.empty() || !folders.empty())) {
    void* dependencies = nullptr;
    ok = parser.addChildToNode("dependencies", "", actionArgs, dependencies);
    AddPairs(parser, dependencies, "file", files, ok);
    AddPairs(parser, dependencies, "folder", folders, ok);
  }
  return ok && parser.getXMLString(request);
}

// Compares in lower case, so "TRUE" also counts. A request that does not parse, or has no
// waitForFinish, gets the limited wait.
bool HelperToolCommunicator::waitsWithoutLimit(const std::string& request) {
  KIVOUtils::XMLParser parser;
  std::string wait;
  return parser.initWithXMLString(request) &&
         parser.stringValueForXQuery("/action/actionArgs/waitForFinish", wait) &&
         StringUtils::ToLower(wait) == "true";
}
