#include "messaging/MessageGateway.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "platform/posix/ProcessWatch.h"

using CommunicationBridge::CBPacket;
using Received = MessageGatewayNeighbours::ReceivedInitData;

namespace {

constexpr char kComponent[] = "MessageGateway";
constexpr unsigned int kOpenTimeoutMs = 60000;
constexpr int kConnectionChecks = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

void RecordInitFailure(const char* description) {
  ETSWrapper::getInstance()->sendServiceEvent("rez-init-failure");
  IngestWrapper::getInstance()->sendErrorEvent("rez-init-failure", "Boot Strap", "binary", 1, "kpm",
                                               description, 0, {});
}

// The subcategory is left to the ingest wrapper: the workflow's name.
void RecordEvent(const char* marker, const char* type, const char* subtype, const char* value) {
  ETSWrapper::getInstance()->sendServiceEvent(marker);
  IngestWrapper::getInstance()->sendEvent(marker, "", type, subtype, value, {});
}

using Children = std::vector<std::pair<const char*, std::string>>;

// The document "<root>" with one child per entry, in order, as XMLParser
// writes it. False when a value cannot be held in XML: no partial packet.
bool BuildXml(const char* rootName, const Children& children, std::string& xml) {
  KIVOUtils::XMLParser parser;
  void* root = nullptr;
  if (!parser.initWithXMLString(std::string("<") + rootName + "/>") || !parser.getRootNode(root) ||
      root == nullptr)
    return false;
  for (const auto& [name, value] : children)
    if (!parser.addChildToNode(name, value, root)) return false;
  return parser.getXMLString(xml);
}

std::optional<std::string> Value(KIVOUtils::XMLParser& parser, const std::string& query) {
  std::string value;
  if (!parser.stringValueForXQuery(query, value)) return std::nullopt;
  return value;
}

// A packet's text ends at its first NUL, whatever its dataLength claims.
std::string TextOf(const CBPacket& packet) { return packet.data.substr(0, packet.data.find('\0')); }

Received ReadInitData(KIVOUtils::XMLParser& parser) {
  Received data;
  const std::pair<const char*, std::optional<std::string> Received::*> fields[] = {
      {"installHelperPipeName", &Received::installHelperPipeName},
      {"installHelper2PipeName", &Received::installHelper2PipeName},
      {"sessionId", &Received::sessionId},
      {"isVORWorkflow", &Received::vorWorkflow},
      {"userGuid", &Received::userGuid},
      {"userServiceLevel", &Received::userServiceLevel},
      {"userServiceCode", &Received::userServiceCode},
      {"countryCode", &Received::countryCode},
      {"contextGUID", &Received::contextGuid},
      {"contextInit", &Received::contextInit},
  };
  for (const auto& [element, field] : fields)
    data.*field = Value(parser, std::string("/init/") + element);
  return data;
}

}  // namespace

MessageGateway::MessageGateway(MessageGatewayNeighbours& neighbours) : neighbours_(neighbours) {
  StringUtils::GUIDString(channelName_);
}

MessageGateway::~MessageGateway() {
  Log(kivo::DEBUG, "Waiting for IPC channel to terminate.");
  stopping_ = true;
  if (worker_.getHandle() != 0) worker_.waitForFinish();
  bridge_.closePipes();
}

bool MessageGateway::InitMessageGateway(KIVOUtils::CommandLineParser& commandLine) {
  if (initialized_) return true;
  (void)commandLine.getValueForArgument("pipename", channelName_);
  // The parent's process id: the child's channel ends once the parent has,
  // also before it opened its end.
  std::string parentPid;
  if (commandLine.getValueForArgument("pid", parentPid))
    bridge_.watchOtherSide(platform::ProcessIdFromText(parentPid));
  const bool administrator = neighbours_.isAdministrator();
  const bool child = neighbours_.isElevatedChild();
  if (child && !administrator) {
    Log(kivo::ERROR, "Not admin and child process. Error case.");
    RecordInitFailure("not-admin-and-child");
    return false;
  }
  if (administrator && !child) {
    if (!neighbours_.isUVR()) (void)neighbours_.authorizeAndBlessHelper();
    RecordEvent("rez-security-prompt-skipped", "check", "elevated-security", "skipped");
    Log(kivo::INFO, "Admin and not child process. No need for IPC");
    return true;
  }
  if (!administrator && !elevate()) return false;
  if (administrator) Log(kivo::TRACE, "Validating parent process");
  if (!startWorker()) {
    Log(kivo::ERROR, "Failed to start the worker Thread");
    Log(kivo::ERROR, "Failed to start listening to IPC Packets.");
    RecordInitFailure("listen-ipc-failed");
    return false;
  }
  Log(kivo::DEBUG, "Successfully initialized MessageGateway.");
  return true;
}

bool MessageGateway::elevate() {
  RecordEvent("rez-security-prompt", "check", "elevated-security", "required");
  // The channel name goes on the child's command line, which every local
  // user may read: the pipes are made, ours, before anyone can learn it. A
  // failure shows again when the worker opens the channel.
  if (!bridge_.createPipes(channelName_)) Log(kivo::ERROR, "Failed to create the IPC pipes.");
  pid_t childPid = 0;
  if (!neighbours_.elevateAndLaunchProcess(channelName_, childPid)) {
    bridge_.removePipes(channelName_);
    Log(kivo::ERROR, "User cancelled on the elevation prompt.");
    RecordEvent("rez-security-prompt-no", "input", "credentials", "no");
    return false;
  }
  bridge_.watchOtherSide(childPid);
  Log(kivo::INFO, "User provided credentials on the elevation prompt.");
  RecordEvent("rez-security-prompt-yes", "input", "credentials", "yes");
  return true;
}

// Initialized is set before the worker starts, so that its first send (the
// init packet) is never refused as coming from an uninitialized gateway.
bool MessageGateway::startWorker() {
  initialized_ = true;
  if (worker_.createNativeThread(&MessageGateway::WorkerEntry, this)) return true;
  initialized_ = false;
  return false;
}

void MessageGateway::WorkerEntry(void* self) {
  static_cast<MessageGateway*>(self)->IPCCommunications();
}

void MessageGateway::IPCCommunications() {
  channelUp_ = false;
  const CommunicationBridge::PipeContext context = neighbours_.isElevatedChild()
                                                       ? CommunicationBridge::PipeContextChild
                                                       : CommunicationBridge::PipeContextParent;
  if (bridge_.initCommBridge(context, channelName_, true, kOpenTimeoutMs, nullptr, nullptr) != 0) {
    Log(kivo::ERROR, "Error initializing IPC");
    channelEnded_ = true;
    bridge_.removePipes(channelName_);
    return;
  }
  channelUp_ = true;
  // Names the pipe pair in /tmp that belongs to this run.
  Log(kivo::INFO, "IPC channel %s is up.", channelName_.c_str());
  sendInitData();
  if (proxyDataPending_.exchange(false)) sendProxyData();
  readPackets();
  channelEnded_ = true;
  if (bridge_.closeBridge() == 0) Log(kivo::TRACE, "Successfully closed IPC channel");
  // The names are new each run: nothing would ever use these files again.
  bridge_.removePipes(channelName_);
}

// At most one packet per poll interval.
void MessageGateway::readPackets() {
  while (!neighbours_.isTerminating() && !stopping_) {
    CBPacket packet;
    const int answer = bridge_.CBReadPacket(packet);
    if (answer < 0) {
      Log(kivo::ERROR, "Error reading packet : %d", answer);
      break;
    }
    if (answer == 0 && !handlePacket(packet)) break;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool MessageGateway::handlePacket(const CBPacket& packet) {
  const std::string text = TextOf(packet);
  switch (packet.id) {
    case CB_PktID_InitData:
      if (neighbours_.isElevatedChild()) handleInitData(text);
      return true;
    case CB_PktID_ViewMessage:
    case CB_PktID_ViewMessageToView:
      handleViewMessage(text, packet.id == CB_PktID_ViewMessage);
      return true;
    case CB_PktID_Error:
    case CB_PktID_Terminate:
      endChannel();
      return false;
    case CB_PktID_WorkflowState:
      neighbours_.applyStateFromOtherProcess(text);
      return true;
    case CB_PktID_ProxyCredentials:
      handleProxyCredentials(text);
      return true;
    case CB_PktID_WorkflowProgress:
      neighbours_.applyProgressFromOtherProcess(text);
      return true;
    case CB_PktID_Value:
      neighbours_.setSharedValue(text);
      return true;
    default:
      Log(kivo::INFO, "Unhandled IPC message: %d", static_cast<int>(packet.id));
      return true;
  }
}

void MessageGateway::endChannel() {
  bridge_.closePipes();
  Log(kivo::INFO, "Error CB_PktID_Terminate");
  channelEnded_ = true;
  channelUp_ = false;
}

// A text that is not XML would otherwise clear the context GUID and the ZIR
// user facts: it is dropped.
void MessageGateway::handleInitData(const std::string& text) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(text)) {
    Log(kivo::ERROR, "Failed to read the init data packet.");
    return;
  }
  neighbours_.applyInitData(ReadInitData(parser));
}

void MessageGateway::handleViewMessage(const std::string& text, bool fromView) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(text)) {
    Log(kivo::ERROR, "Failed to read the view message packet.");
    return;
  }
  std::string name;
  std::string data;
  (void)parser.stringValueForXQuery("/msg/message", name);
  (void)parser.stringValueForXQuery("/msg/data", data);
  Log(kivo::INFO, "Message received from other viewMediator: '%s' fromView:%d", name.c_str(),
      fromView ? 1 : 0);
  // Only the parent shows the page: towards the child's, a message would be
  // sent straight back for the parent to show as the child's.
  if (!fromView && neighbours_.isElevatedChild()) {
    Log(kivo::ERROR, "Refusing view message '%s' towards the page: this process shows none.",
        name.c_str());
    return;
  }
  if (fromView)
    neighbours_.receiveMessageFromView(name, data);
  else
    neighbours_.sendMessageToView(name, data);
}

// The password is never logged.
void MessageGateway::handleProxyCredentials(const std::string& text) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(text)) {
    Log(kivo::ERROR, "Failed to read the proxy credentials packet.");
    return;
  }
  std::string user;
  std::string password;
  std::string remember;
  (void)parser.stringValueForXQuery("//username", user);
  (void)parser.stringValueForXQuery("//password", password);
  (void)parser.stringValueForXQuery("//remember", remember);
  neighbours_.setProxyCredentials(user, password, remember == "true");
  neighbours_.setViewProxyCredentials(user, password);
  neighbours_.setAnalyticsProxyAuthentication(user, password);
}

int MessageGateway::sendPacket(unsigned int id, const std::string& text) {
  if (!initialized_) return -4;
  // Only a channel still to come is waited for: once it has ended, each send
  // would wait in vain (an install thread sends at every progress step).
  for (int check = 0; check < kConnectionChecks && !channelUp_ && !channelEnded_; ++check)
    std::this_thread::sleep_for(kPollInterval);
  if (!channelUp_) return -4;
  CBPacket packet;
  packet.id = id;
  packet.aux = CommunicationBridge::kCBAux;
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  packet.data = text;
  return bridge_.CBWritePacket(packet);
}

// Without a channel nothing is gathered: that would make the temp folder and
// the context GUID for a packet that cannot be sent.
void MessageGateway::sendInitData() {
  if (neighbours_.isElevatedChild() || !initialized_) return;
  const MessageGatewayNeighbours::InitData data = neighbours_.getInitData();
  // The install helpers' channels are named here, so made here: the child
  // hands each helper to its channel, and nobody can plant pipes of their
  // own under those names first.
  for (const std::string& channel : {data.installHelperPipeName, data.installHelper2PipeName}) {
    if (channel.empty()) continue;
    if (bridge_.createPipes(channel))
      Log(kivo::INFO, "Install helper channel %s is made.", channel.c_str());
    else
      Log(kivo::ERROR, "Failed to make the install helper channel %s.", channel.c_str());
  }
  std::string xml;
  if (!BuildXml("init",
                {{"tempLocation", data.tempLocation},
                 {"installHelperPipeName", data.installHelperPipeName},
                 {"installHelper2PipeName", data.installHelper2PipeName},
                 {"sessionId", data.sessionId},
                 {"isVORWorkflow", data.vorWorkflow},
                 {"userGuid", data.userGuid},
                 {"userServiceLevel", data.userServiceLevel},
                 {"userServiceCode", data.userServiceCode},
                 {"countryCode", data.countryCode},
                 {"contextGUID", data.contextGuid},
                 {"contextInit", data.contextInit}},
                xml)) {
    Log(kivo::ERROR, "Failed to build the init data packet.");
    return;
  }
  (void)sendPacket(CB_PktID_InitData, xml);
}

void MessageGateway::sendMessageToOtherViewMediator(const std::string& name,
                                                    const std::string& data, bool fromView) {
  Log(kivo::INFO, "Sending message to other viewMediator: '%s' fromView:%d", name.c_str(),
      fromView ? 1 : 0);
  std::string xml;
  if (!BuildXml("msg", {{"message", name}, {"data", data}}, xml)) {
    Log(kivo::ERROR, "Failed to build the view message packet.");
    return;
  }
  (void)sendPacket(fromView ? CB_PktID_ViewMessage : CB_PktID_ViewMessageToView, xml);
}

void MessageGateway::sendProxyData() {
  std::string user;
  std::string password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  std::string xml;
  if (!BuildXml(
          "proxydata",
          {{"username", user}, {"password", password}, {"remember", remember ? "true" : "false"}},
          xml)) {
    Log(kivo::ERROR, "Failed to build the proxy credentials packet.");
    return;
  }
  // Credentials found before the child connected would otherwise be lost,
  // and its downloads would fail behind the proxy.
  // Marked before the attempt, so that a channel coming up during it cannot
  // slip between the attempt and the mark.
  if (initialized_ && !channelUp_ && !channelEnded_) proxyDataPending_ = true;
  if (sendPacket(CB_PktID_ProxyCredentials, xml) == 0)
    proxyDataPending_ = false;
  else if (proxyDataPending_)
    Log(kivo::INFO, "Proxy credentials will be sent once the IPC channel is up.");
}

void MessageGateway::sendValueToOtherProcess(const std::string& text) {
  neighbours_.setSharedValue(text);
  (void)sendPacket(CB_PktID_Value, text);
}

bool MessageGateway::waitForTermination() {
  Log(kivo::DEBUG, "Waiting for IPC channel to terminate.");
  if (worker_.getHandle() != 0) worker_.waitForFinish();
  return true;
}
