#include "peers/helper-tool/CreateProcessAction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/utils/XMLParser.h"
#include "peers/helper-tool/DependencyCopy.h"
#include "peers/helper-tool/MakerSignature.h"
#include "platform/authorization/ProcessSpawn.h"

namespace {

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

// The executable at `path` through its links; false when `path` is not
// absolute or leads to no executable regular file.
bool ExecutableFile(const std::string& path, std::string& real) {
  if (path.empty() || path.front() != '/') return false;
  char resolved[PATH_MAX];
  struct stat info {};
  if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &info) != 0 ||
      !S_ISREG(info.st_mode) || access(resolved, X_OK) != 0)
    return false;
  real = resolved;
  return true;
}

std::string Start(const std::string& executable, const ActionRequest& request, uint32_t peerUid) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  pid_t pid = 0;
  int error = 0;
  if (!platform::ProcessSpawn::Start(
          argv, platform::ProcessSpawn::EnvironmentWith("PKEXEC_UID", std::to_string(peerUid)), pid,
          error))
    return CreateProcessAction::FailReply(HelperError::kStartFailed);
  if (!request.waitForFinish) {
    platform::ProcessSpawn::ReapInBackground(pid);
    return CreateProcessAction::SuccessReply(pid);
  }
  int exitStatus = 0;
  if (!platform::ProcessSpawn::Wait(pid, exitStatus))
    return CreateProcessAction::FailReply(HelperError::kStartFailed);
  return CreateProcessAction::SuccessReply(exitStatus);
}

}  // namespace

std::string CreateProcessAction::Perform(const std::string& requestXml, uint32_t peerUid) {
  ActionRequest request;
  const HelperError parsed = ActionRequest::Parse(requestXml, request);
  if (parsed != HelperError::kNone) return FailReply(parsed);
  std::string executable;
  if (!ExecutableFile(request.processPath, executable))
    return FailReply(HelperError::kBadProcessPath);
  if (!MakerSignature::Verify(executable)) return FailReply(HelperError::kNotSignedByMaker);
  const HelperError copied = DependencyCopy::CopyAll(executable, request.dependencies);
  if (copied != HelperError::kNone) return FailReply(copied);
  return Start(executable, request, peerUid);
}

std::string CreateProcessAction::SuccessReply(long retCode) {
  return Reply("Success", "retCode", retCode);
}

std::string CreateProcessAction::FailReply(HelperError error) {
  return Reply("Fail", "errCode", static_cast<long>(error));
}
