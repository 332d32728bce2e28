#include "peers/helper-tool/CreateProcessAction.h"

#include <sys/types.h>

#include "foundation/utils/XMLParser.h"
#include "peers/helper-tool/DependencyCopy.h"
#include "peers/helper-tool/VerifiedExecutable.h"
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

std::string Start(const VerifiedExecutable& executable, const ActionRequest& request,
                  uint32_t peerUid) {
  pid_t pid = 0;
  int error = 0;
  if (!executable.Start(
          request.arguments,
          platform::ProcessSpawn::EnvironmentWith("PKEXEC_UID", std::to_string(peerUid)), pid,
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
  VerifiedExecutable executable;
  const HelperError opened = VerifiedExecutable::Open(request.processPath, executable);
  if (opened != HelperError::kNone) return FailReply(opened);
  const HelperError copied = DependencyCopy::CopyAll(executable.path(), request.dependencies);
  if (copied != HelperError::kNone) return FailReply(copied);
  return Start(executable, request, peerUid);
}

std::string CreateProcessAction::SuccessReply(long retCode) {
  return Reply("Success", "retCode", retCode);
}

std::string CreateProcessAction::FailReply(HelperError error) {
  return Reply("Fail", "errCode", static_cast<long>(error));
}
