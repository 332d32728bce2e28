/*
 * Connects the message gateway to the installer. It answers the gateway's questions about the run
 * from the ApplicationContext and builds the init data a parent sends to its child. On the child
 * side it applies the init data it receives to the context, the ingest and ZIR analytics wrappers
 * and the product info, taking an install helper channel name only in GUID form. It passes view
 * messages, proxy credentials and blocks from the other process on to the mediator, the workflow
 * manager and the wrappers. It prepares an elevated relaunch of the installer's own executable
 * through MessageGatewayMac.
 */
#include "installer/ProductGatewayNeighbours.h"

#include <unistd.h>

#include <optional>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/MainBundle.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGatewayMac.h"
#include "ui/ViewMediatorBase.h"

namespace {

// An install helper's channel name as the parent sent it, when it has the
// GUID form the parent makes; `refused` is set for any other. The child hands
// the name to the helper, which runs as root, makes pipes under it in /tmp
// and journals it: a name holding path separators or line ends would reach
// both.
std::optional<std::string> ChannelName(const std::optional<std::string>& received, bool& refused) {
  // A missing name passes through as nullopt and is not refused; only a present name that fails
  // the GUID check sets the flag.
  if (!received || StringUtils::IsGUIDString(*received)) return received;
  // The flag is set here and never cleared, so one flag covers both names and applyInitData logs
  // at most one refusal per call.
  refused = true;
  return std::nullopt;
}

}  // namespace

ProductGatewayNeighbours::ProductGatewayNeighbours(ApplicationContext& context)
    : context_(context) {}

bool ProductGatewayNeighbours::isAdministrator() { return context_.isAdministrator(); }

bool ProductGatewayNeighbours::isElevatedChild() { return context_.isElevatedChild(); }

bool ProductGatewayNeighbours::isUVR() { return context_.isUVR(); }

bool ProductGatewayNeighbours::isTerminating() { return context_.isTerminating(); }

MessageGatewayNeighbours::InitData ProductGatewayNeighbours::getInitData() {
  InitData data;
  data.tempLocation = context_.getTempExtractionPath();
  data.installHelperPipeName = context_.getInstallHelperPipeName();
  data.installHelper2PipeName = context_.getInstallHelper2PipeName();
  data.sessionId = context_.getSessionId();
  data.vorWorkflow = context_.getVORWorkflow();
  // The user facts are read as one snapshot, so the four user fields sent to the child match one
  // another.
  const ApplicationContext::UserFacts facts = context_.getUserFacts();
  data.userGuid = facts.userGuid;
  data.userServiceLevel = facts.serviceLevel;
  data.userServiceCode = facts.serviceCode;
  data.countryCode = facts.countryCode;
  // GetContextGuid fills contextInit through its out-parameter, so the GUID and its flag are read
  // in the same call.
  data.contextGuid = context_.getProductInfo().GetContextGuid(data.contextInit);
  return data;
}

// A refused channel name leaves the child's own one, and is not logged:
// its text is the sender's.
void ProductGatewayNeighbours::applyInitData(const ReceivedInitData& data) {
  bool refused = false;
  const std::optional<std::string> first = ChannelName(data.installHelperPipeName, refused);
  const std::optional<std::string> second = ChannelName(data.installHelper2PipeName, refused);
  if (refused)
    LogComponent(kivo::ERROR, "MessageGateway", "", "%s",
                 "Refusing an install helper channel name of the init data: it is not a GUID.");
  // The setter takes both names at once, so an absent or refused name is filled from the context's
  // current value: with the first accepted and the second missing, the second stays as it was (for
  // example "{OLD-2}").
  if (first || second)
    context_.setInstallHelperPipeNames(first.value_or(context_.getInstallHelperPipeName()),
                                       second.value_or(context_.getInstallHelper2PipeName()));
  // A present element is applied even when empty; only a missing one leaves the session ID or VOR
  // workflow unchanged.
  if (data.sessionId) context_.setSessionId(*data.sessionId);
  if (data.vorWorkflow) context_.setVORWorkflow(*data.vorWorkflow);
  // The ingest setters leave their field as it is for an empty value.
  IngestWrapper* ingest = IngestWrapper::getInstance();
  ingest->setUserGuid(data.userGuid.value_or(""));
  ingest->setServiceLevel(data.userServiceLevel.value_or(""));
  ingest->setServiceCode(data.userServiceCode.value_or(""));
  ingest->setCountryCode(data.countryCode.value_or(""));
  // Unlike the ingest fields, the ZIR user GUID and country are handed "" for a missing or empty
  // element, and the tests read them back as empty afterwards.
  ETSWrapper* zir = ETSWrapper::getInstance();
  zir->setUserGuid(data.userGuid.value_or(""));
  zir->setCountryCode(data.countryCode.value_or(""));
  // The GUID and its flag are always set together; a missing element is passed as "".
  context_.getProductInfo().SetContextGuid(data.contextGuid.value_or(""),
                                           data.contextInit.value_or(""));
}

void ProductGatewayNeighbours::receiveMessageFromView(const std::string& name,
                                                      const std::string& data) {
  // Messages for the view are dropped while no mediator exists, and nothing is returned to report
  // it.
  if (ViewMediatorBase* view = context_.getViewMediator()) view->receiveMessageFromView(name, data);
}

void ProductGatewayNeighbours::sendMessageToView(const std::string& name, const std::string& data) {
  if (ViewMediatorBase* view = context_.getViewMediator()) view->sendMessageToView(name, data);
}

void ProductGatewayNeighbours::setViewProxyCredentials(const std::string& user,
                                                       const std::string& password) {
  if (ViewMediatorBase* view = context_.getViewMediator())
    view->setProxyCredentials(user, password);
}

// A block of the wrong length is refused by the workflow and changes nothing.
void ProductGatewayNeighbours::applyStateFromOtherProcess(const std::string& text) {
  (void)context_.getWorkflowManager()->applyStateFromOtherProcess(text);
}

void ProductGatewayNeighbours::applyProgressFromOtherProcess(const std::string& text) {
  (void)context_.getWorkflowManager()->applyProgressFromOtherProcess(text);
}

void ProductGatewayNeighbours::getProxyCredentials(std::string& user, std::string& password,
                                                   bool& remember) {
  context_.getProxyCredentials(user, password, remember);
}

void ProductGatewayNeighbours::setProxyCredentials(const std::string& user,
                                                   const std::string& password, bool remember) {
  context_.setProxyCredentials(user, password, remember);
}

void ProductGatewayNeighbours::setSharedValue(const std::string& value) {
  context_.setSharedValue(value);
}

void ProductGatewayNeighbours::setAnalyticsProxyAuthentication(const std::string& user,
                                                               const std::string& password) {
  // Both analytics wrappers get the same credentials, so their requests share the proxy login the
  // user gave.
  IngestWrapper::getInstance()->setProxyAuthentication(user, password);
  ETSWrapper::getInstance()->setProxyAuthentication(user, password);
}

bool ProductGatewayNeighbours::elevateAndLaunchProcess(const std::string& channelName,
                                                       pid_t& childPid) {
  // Zeroed first so that every failure path, including the missing bundle below, reports pid 0.
  childPid = 0;
  ElevatedLaunch launch;
  std::string bundle;
  // Both the bundle path and its executable are needed; if either lookup fails, nothing is
  // launched and false is returned.
  if (!MainBundle::Path(bundle) ||
      !KIVOUtils::FileUtils::GetBundleExecutablePath(bundle, launch.executablePath)) {
    LogComponent(kivo::ERROR, "MessageGatewayMac", "", "%s",
                 "The installer's own executable cannot be found; nothing to elevate.");
    return false;
  }
  launch.channelName = channelName;
  launch.locale = context_.getLocale();
  std::string test;
  // The test option is forwarded only when the command line carries a "test" argument; otherwise
  // it keeps the launch default.
  if (context_.getCommandLineParser().getValueForArgument("test", test)) launch.testOption = test;
  // ESD mode is true only for the kSourceESD source mode; every other mode gives false.
  launch.esdMode = context_.getInstallSourceMode() == ApplicationContext::kSourceESD;
  (void)KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::INSTALLER_BUNDLE_PARENT,
                                               launch.installerFolder);
  launch.parentPid = getpid();
  // The result and the child's pid come straight from MessageGatewayMac.
  return MessageGatewayMac::elevateAndLaunchProcess(launch, childPid);
}

// Its answer is not used: an administrator run goes on without the helper tool.
bool ProductGatewayNeighbours::authorizeAndBlessHelper() {
  return MessageGatewayMac::authorizeAndBlessHelper();
}
