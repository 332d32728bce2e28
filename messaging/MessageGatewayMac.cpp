/*
 * Carries out the gateway's elevation steps on the platform's authorization API. Each entry point
 * first gets its own authorization from the helper-tool communicator and blesses the helper tool
 * with it. It then either asks the helper tool to start the child, reading the helper's XML reply
 * for success and the child's process id, or starts the child with the right directly. A refusal
 * recorded on the authorization stops the sequence where it happens, so the user sees one prompt.
 * Pure helpers build the child's arguments and the file list the helper copies; the overloads
 * without a communicator use its singleton.
 */
#include "messaging/MessageGatewayMac.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "messaging/HelperToolCommunicator.h"
#include "platform/authorization/Authorization.h"
#include "platform/posix/ProcessWatch.h"

namespace {

constexpr char kComponent[] = "MessageGatewayMac";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Both refusal paths log through here, so a cancel reads the same wherever it happens: kCanceled
// gets its own text and any other status is logged with its number.
void LogRefusal(platform::OSStatus status) {
  if (status == platform::Authorization::kCanceled)
    Log(kivo::ERROR, "Authorization cancelled by user");
  else
    Log(kivo::ERROR, "Unable to create authorization (%d)", static_cast<int>(status));
}

// Whether the right was had; logs a refusal.
bool Authorize(HelperToolCommunicator& communicator, platform::AuthorizationRef& authorization) {
  // The communicator fills `authorization`. Any status but kSuccess ends the elevation before a
  // bless or launch is tried.
  const platform::OSStatus status = communicator.getAuthorizationRef(&authorization);
  if (status == platform::Authorization::kSuccess) return true;
  LogRefusal(status);
  return false;
}

// The user refused the prompt of this elevation (pkexec asks at the first
// start): the elevation ends there, as when the right was not had at all.
bool Refused(const platform::AuthorizationRef& authorization) {
  // With no recorded answer, or a successful one, no prompt was refused and the caller goes on to
  // its next step.
  if (!authorization.answer || *authorization.answer == platform::Authorization::kSuccess)
    return false;
  LogRefusal(*authorization.answer);
  return true;
}

// Starts the child with the right directly; the dependencies are not copied here.
bool LaunchFallback(const ElevatedLaunch& launch, platform::AuthorizationRef& authorization,
                    pid_t& childPid) {
  Log(kivo::INFO, "In elevateAndLaunchProcessFallback now");
  // The child gets the same arguments as through the helper tool, but no dependency file is
  // copied.
  const platform::OSStatus status = platform::Authorization::ExecuteWithPrivileges(
      authorization, launch.executablePath, MessageGatewayMac::childArguments(launch), &childPid);
  // Checked before the status, so a refused prompt is logged as a refusal and not as an execution
  // failure; either way the answer is false.
  if (Refused(authorization)) return false;
  if (status != platform::Authorization::kSuccess) {
    Log(kivo::ERROR, "AuthorizationExecuteWithPrivileges failed with status: %d",
        static_cast<int>(status));
    return false;
  }
  Log(kivo::INFO, "AuthorizationExecuteWithPrivileges succeeded.");
  return true;
}

// Has the blessed helper tool start the child; false when the fallback must.
bool LaunchThroughHelperTool(const ElevatedLaunch& launch, HelperToolCommunicator& communicator,
                             pid_t& childPid) {
  const std::vector<std::pair<std::string, std::string>> files =
      MessageGatewayMac::dependencyFiles(launch);
  // Empty outside ESD mode; only the first pair's source is logged.
  if (!files.empty())
    Log(kivo::INFO, "ESD mode: passing KPM path to copy to resources %s", files[0].first.c_str());
  std::string reply;
  const int status = communicator.launchProcessViaHelperTool(
      launch.executablePath, MessageGatewayMac::childArguments(launch), false, reply, files, {});
  // On failure the caller goes on to the fallback with the same authorization.
  if (status != HelperToolCommunicator::kSuccess) {
    Log(kivo::ERROR, "Failure returned by launchElevatedProcessViaHelperTool. Status: %d", status);
    return false;
  }
  if (!MessageGatewayMac::launchSucceeded(reply)) return false;
  // Read only after a reply that counts as success; it may still be 0 when retCode is not a
  // positive number.
  childPid = MessageGatewayMac::startedProcess(reply);
  return true;
}

}  // namespace

bool MessageGatewayMac::elevateAndLaunchProcess(const ElevatedLaunch& launch, pid_t& childPid) {
  return elevateAndLaunchProcess(launch, *HelperToolCommunicator::getInstance(), childPid);
}

bool MessageGatewayMac::elevateAndLaunchProcess(const ElevatedLaunch& launch,
                                                HelperToolCommunicator& communicator) {
  pid_t childPid = 0;
  return elevateAndLaunchProcess(launch, communicator, childPid);
}

bool MessageGatewayMac::elevateAndLaunchProcess(const ElevatedLaunch& launch,
                                                HelperToolCommunicator& communicator,
                                                pid_t& childPid) {
  // Reset first, so every false return leaves 0 and a failed helper launch leaves nothing behind
  // for the fallback path.
  childPid = 0;
  // Nothing to bring to the front: the prompt, when there is one, is
  // pkexec's own agent window.
  platform::AuthorizationRef authorization;
  if (!Authorize(communicator, authorization)) return false;
  // A failed bless that was not refused falls through to the fallback, as does a successful bless
  // whose helper launch fails. Only a helper launch that succeeds returns early.
  if (!communicator.blessHelper(&authorization)) {
    Log(kivo::ERROR, "Failed to bless helper tool.");
    // No fallback after a refusal: it would only ask again.
    if (Refused(authorization)) return false;
  } else if (LaunchThroughHelperTool(launch, communicator, childPid)) {
    return true;
  }
  // Reached after a bless failure without refusal, or after the helper tool did not start the
  // child.
  return LaunchFallback(launch, authorization, childPid);
}

bool MessageGatewayMac::authorizeAndBlessHelper() {
  return authorizeAndBlessHelper(*HelperToolCommunicator::getInstance());
}

bool MessageGatewayMac::authorizeAndBlessHelper(HelperToolCommunicator& communicator) {
  platform::AuthorizationRef authorization;
  if (!Authorize(communicator, authorization)) return false;
  if (communicator.blessHelper(&authorization)) return true;
  // Refused is called only to log a refusal; every bless failure answers false.
  Log(kivo::ERROR, "Failed to bless helper tool.");
  (void)Refused(authorization);
  return false;
}

std::vector<std::string> MessageGatewayMac::childArguments(const ElevatedLaunch& launch) {
  // The order is fixed: pipename, locale, then test and pid when given.
  std::vector<std::string> arguments = {"--pipename=" + launch.channelName,
                                        "--locale=" + launch.locale};
  // An empty value still adds "--test=".
  if (launch.testOption) arguments.push_back("--test=" + *launch.testOption);
  // A zero or negative id adds no "--pid".
  if (launch.parentPid > 0) arguments.push_back("--pid=" + std::to_string(launch.parentPid));
  return arguments;
}

std::vector<std::pair<std::string, std::string>> MessageGatewayMac::dependencyFiles(
    const ElevatedLaunch& launch) {
  if (!launch.esdMode) return {};
  // For folder "/M" this yields {"/M/resources/OravoKPM.dylib", "resources"}. A failed append
  // gives no files rather than a partial path.
  std::string source = launch.installerFolder;
  if (!KIVOUtils::FileUtils::AppendPath(source, "resources") ||
      !KIVOUtils::FileUtils::AppendPath(source, "OravoKPM.dylib"))
    return {};
  return {{source, "resources"}};
}

bool MessageGatewayMac::launchSucceeded(const std::string& reply) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(reply)) {
    Log(kivo::ERROR, "Failed to initialize the XML returned by QVHelperTool.");
    return false;
  }
  std::string result, code;
  (void)parser.stringValueForXQuery("/output/result", result);
  // A missing result leaves the string empty, which matches neither branch. Lower-casing lets
  // "Success" and "SUCCESS" both pass.
  result = StringUtils::ToLower(result);
  // retCode must be present even on success. "success" without it ends in the invalid-XML log and
  // false.
  if (result == "success" && parser.stringValueForXQuery("/output/retCode", code)) {
    Log(kivo::INFO, "Launch process was successful with retCode %s", code.c_str());
    return true;
  }
  // A fail reply is false like any other, but it is logged with its errCode.
  if (result == "fail" && parser.stringValueForXQuery("/output/errCode", code)) {
    Log(kivo::ERROR, "Launch process failed with errCode %s", code.c_str());
    return false;
  }
  Log(kivo::ERROR, "Invalid XML returned from QVHelperTool.");
  return false;
}

pid_t MessageGatewayMac::startedProcess(const std::string& reply) {
  KIVOUtils::XMLParser parser;
  std::string code;
  // Text that is not XML, or a reply without retCode, names no process.
  if (!parser.initWithXMLString(reply) || !parser.stringValueForXQuery("/output/retCode", code))
    return 0;
  // As the tests show, 0, a negative value, trailing characters or a number too large for a
  // process id all give 0.
  return platform::ProcessIdFromText(code);
}
