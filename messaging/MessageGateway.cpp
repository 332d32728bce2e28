#include "messaging/MessageGateway.h"

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

namespace {

constexpr char kComponent[] = "MessageGateway";

void Log(int level, const char* message) { LogComponent(level, kComponent, "", "%s", message); }

void RecordInitFailure(const char* description) {
  ETSWrapper::getInstance()->sendServiceEvent("rez-init-failure");
  IngestWrapper::getInstance()->sendErrorEvent("rez-init-failure", "Boot Strap", "binary", 1, "kpm",
                                               description, 0, {});
}

void RecordSecurityPrompt(const char* marker, const std::string& workflowName, const char* type,
                          const char* subtype, const char* value) {
  ETSWrapper::getInstance()->sendServiceEvent(marker);
  IngestWrapper::getInstance()->sendEvent(marker, workflowName, type, subtype, value, {});
}

}  // namespace

MessageGateway::MessageGateway() { StringUtils::GUIDString(channelName_); }

MessageGateway::~MessageGateway() { Log(kivo::DEBUG, "Waiting for IPC channel to terminate."); }

bool MessageGateway::InitMessageGateway(KIVOUtils::CommandLineParser& commandLine,
                                        const RunRole& role) {
  const std::string workflowName = role.elevationSsoPiiSwitch ? "Elevation+SSO+PII" : "Boot Strap";
  (void)commandLine.getValueForArgument("pipename", channelName_);
  if (role.elevatedChild && !role.administrator) {
    Log(kivo::ERROR, "Not admin and child process. Error case.");
    RecordInitFailure("not-admin-and-child");
    return false;
  }
  if (role.administrator && !role.elevatedChild) {
    if (!role.uvrMode)
      Log(kivo::WARN, "The privileged helper tool cannot be installed by this build.");
    RecordSecurityPrompt("rez-security-prompt-skipped", workflowName, "check", "elevated-security",
                         "skipped");
    Log(kivo::INFO, "Admin and not child process. No need for IPC");
    return true;
  }
  if (!role.administrator) {
    RecordSecurityPrompt("rez-security-prompt", workflowName, "check", "elevated-security",
                         "required");
    Log(kivo::ERROR,
        "Elevation through the privileged helper tool is not available in this build.");
    return false;
  }
  Log(kivo::TRACE, "Validating parent process");
  Log(kivo::ERROR, "The IPC channel to the parent process is not available in this build.");
  Log(kivo::ERROR, "Failed to start listening to IPC Packets.");
  RecordInitFailure("listen-ipc-failed");
  return false;
}

bool MessageGateway::waitForTermination() {
  Log(kivo::DEBUG, "Waiting for IPC channel to terminate.");
  return true;
}
