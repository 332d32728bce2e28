#include "peers/helper-tool/CreateProcessAction.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "foundation/utils/XMLParser.h"
#include "peers/helper-tool/DependencyCopy.h"
#include "peers/helper-tool/InstallerImage.h"
#include "peers/helper-tool/VerifiedExecutable.h"
#include "platform/authorization/ProcessSpawn.h"

namespace {

using Outcome = CreateProcessAction::Outcome;

constexpr char kPipeNameOption[] = "--pipename=";
constexpr char kLocaleOption[] = "--locale=";
constexpr char kTestOption[] = "--test=";
constexpr char kParentOption[] = "--pid=";
constexpr char kReBless[] = "--mode=blessHelper";
// Far past a GUID, a locale or a test option's value.
constexpr size_t kMostValueLength = 256;

std::string Reply(const char* result, const char* codeName, long code) {
  KIVOUtils::XMLParser parser;
  void* root = nullptr;
  std::string xml;
  if (!parser.initWithXMLString("<output/>") || !parser.getRootNode(root) ||
      !parser.addChildToNode("result", result, root) ||
      !parser.addChildToNode(codeName, std::to_string(code), root) ||
      !parser.getXMLStringOfNode(root, xml))
    return "<output><result>Fail</result></output>";
  return xml;
}

// `argument` is `option` followed by a value of 1 to kMostValueLength
// characters, each one of `allowed` (any printable one but the blank when
// `allowed` is null).
bool OptionWithValue(const std::string& argument, const char* option, const char* allowed) {
  const std::string prefix = option;
  if (argument.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string value = argument.substr(prefix.size());
  if (value.empty() || value.size() > kMostValueLength) return false;
  for (const char c : value) {
    const bool printable = c > ' ' && c < 0x7f;
    if (!printable || (allowed != nullptr && std::string(allowed).find(c) == std::string::npos))
      return false;
  }
  return true;
}

// The arguments of an elevated relaunch of the installer, or of a re-bless:
// what the installer's own requests carry, and nothing a caller could turn
// into another run of it as root.
bool RelaunchArguments(std::vector<std::string> arguments) {
  if (arguments.size() == 1 && arguments[0] == kReBless) return true;
  // The parent's process id, last when given.
  if (arguments.size() > 2 && OptionWithValue(arguments.back(), kParentOption, "0123456789"))
    arguments.pop_back();
  return (arguments.size() == 2 || arguments.size() == 3) &&
         OptionWithValue(arguments[0], kPipeNameOption, "0123456789abcdefABCDEF-{}") &&
         OptionWithValue(arguments[1], kLocaleOption,
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.@") &&
         (arguments.size() == 2 || OptionWithValue(arguments[2], kTestOption, nullptr));
}

// The helper's own environment with PKEXEC_UID naming the caller, as pkexec
// does. The variables of a sudo session that blessed the helper are not passed
// on: the program would take that session's user for the one at the console.
std::vector<std::string> ChildEnvironment(uint32_t peerUid) {
  std::vector<std::string> environment =
      platform::ProcessSpawn::EnvironmentWith("PKEXEC_UID", std::to_string(peerUid));
  environment.erase(
      std::remove_if(environment.begin(), environment.end(),
                     [](const std::string& entry) { return entry.compare(0, 5, "SUDO_") == 0; }),
      environment.end());
  return environment;
}

Outcome Fail(HelperError error) {
  Outcome outcome;
  outcome.reply = CreateProcessAction::FailReply(error);
  return outcome;
}

Outcome Start(const VerifiedExecutable& executable, const ActionRequest& request, uint32_t peerUid,
              InstallerImage& image) {
  pid_t pid = 0;
  int error = 0;
  if (!executable.Start(request.arguments, ChildEnvironment(peerUid), pid, error))
    return Fail(HelperError::kStartFailed);
  if (request.waitForFinish) return {"", pid, 0, image.TakeCopy()};
  return {CreateProcessAction::SuccessReply(pid), 0, pid, image.TakeCopy()};
}

}  // namespace

Outcome CreateProcessAction::Perform(const std::string& requestXml,
                                     const CallerRights::User& caller) {
  ActionRequest request;
  const HelperError parsed = ActionRequest::Parse(requestXml, request);
  if (parsed != HelperError::kNone) return Fail(parsed);
  if (!RelaunchArguments(request.arguments)) return Fail(HelperError::kArgumentsRefused);
  VerifiedExecutable executable;
  const HelperError opened = VerifiedExecutable::Open(request.processPath, caller, executable);
  if (opened != HelperError::kNone) return Fail(opened);
  // Refused before any copy of the image is made for it.
  const HelperError named =
      DependencyCopy::Check(request.dependencies, DependencyCopy::BaseFolder(executable.path()));
  if (named != HelperError::kNone) return Fail(named);
  InstallerImage image;
  const HelperError prepared = InstallerImage::Prepare(executable.path(), caller.uid, image);
  if (prepared != HelperError::kNone) return Fail(prepared);
  // The image is found again by the path, as root: a link put on its way
  // since the caller's look leads to one that was never verified.
  const std::filesystem::path bundle =
      std::filesystem::path(executable.path()).parent_path().parent_path().parent_path();
  if (image.image() != bundle.parent_path().string()) return Fail(HelperError::kBadProcessPath);
  if (image.installer() != executable.path()) {
    // What starts is the copy's installer, verified there in turn, as root:
    // the copy is root's alone.
    const HelperError copyOpened =
        VerifiedExecutable::Open(image.installer(), CallerRights::User{}, executable);
    if (copyOpened != HelperError::kNone) return Fail(copyOpened);
  }
  const HelperError verified =
      DependencyCopy::Verify(executable.path(), request.dependencies, image.image());
  if (verified != HelperError::kNone) return Fail(verified);
  return Start(executable, request, caller.uid, image);
}

std::string CreateProcessAction::SuccessReply(long retCode) {
  return Reply("Success", "retCode", retCode);
}

std::string CreateProcessAction::FailReply(HelperError error) {
  return Reply("Fail", "errCode", static_cast<long>(error));
}
