/*
 * Bridges the Apps panel applet and a QVIMMessageManager host. Loading, unloading and installation
 * are sent to the core and panel through the host; panel messages enter through handleMessage and
 * become ProductProgressRecords relayed back through the host. While the panel reports extraction,
 * a background thread relays synthetic ticks until the next message stops it. handleError and
 * handlePopup leave the pending error in lastErrorCode_ and lastErrorIsGlobal_, which
 * answerUserAction reads to pick its reply. textLock_ guards the context strings, extractionLock_
 * serialises starting and stopping the thread, and tickLock_ with tickSignal_ guards its running
 * flag.
 */
#include "messaging/AppsPanelInterface.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CommandLineParser.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"
#include "messaging/ProductProgressRecord.h"
#include "messaging/QVIMMessageManager.h"

using KIVOUtils::XMLParser;

namespace {

constexpr char kComponent[] = "AppsPanelInterface";
constexpr char kPanelID[] = "AppsPanel_BL";
constexpr char kPanelVersion[] = "1.0";
// Paths to the per-product object and the global error object; callers append a child name such as
// "context" or "errCode".
constexpr char kObject[] = "/xmldata/propertyChange/data/productsInfo/objects/object/";
constexpr char kGlobalObject[] = "/xmldata/propertyChange/data/object/";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Missing values read as empty texts.
std::string Read(XMLParser& document, const std::string& query) {
  std::string value;
  return document.stringValueForXQuery(query, value) ? value : "";
}

// The leading integer of `text` the way atoi reads it, held to 32 bits.
int32_t LeadingInt(const std::string& text) {
  // Base 10 with no end pointer: "42x" reads 42, "abc" and "" read 0, and "9999999999" is clamped
  // to INT32_MAX.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// (progress + ticks) * 100 / (ticks + 100), held to 32 bits so hostile
// progress texts cannot overflow.
int32_t Spread(int32_t progress, int32_t ticks) {
  // Computed in 64 bits before clamping. Example: progress 40 after 5 ticks gives 45 * 100 / 105 =
  // 42 by integer division; with no ticks the progress passes through unchanged.
  const long long value = (static_cast<long long>(progress) + ticks) * 100 / (ticks + 100LL);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A compact serialisation is enough for the applet; "" when it fails.
std::string Serialised(XMLParser& document) {
  std::string xml;
  return document.getXMLString(xml) ? xml : "";
}

// The user-action skeleton with `propertyID` (none when empty) and the
// children added under CommandLineArguments.
std::string UserActionXml(const std::string& propertyID,
                          const std::vector<std::pair<std::string, std::string>>& arguments) {
  XMLParser document;
  void* root = nullptr;
  void* data = nullptr;
  void* applet = nullptr;
  void* commandLine = nullptr;
  // Builds propertyChange, data, applet, CommandLineArguments with an event child "click"; any
  // failed step returns "" so no half-built XML is sent.
  if (!document.initWithXMLString("<propertyChange/>") || !document.getRootNode(root) ||
      !document.addChildToNode("data", "", root, data) ||
      !document.addChildToNode("applet", "", data, applet) ||
      !document.addChildToNode("CommandLineArguments", "", applet, commandLine) ||
      !document.addChildToNode("event", "click", commandLine))
    return "";
  // propertyID is added to the root after data, so it follows data in the output.
  if (!propertyID.empty() && !document.addChildToNode("propertyID", propertyID, root)) return "";
  // Arguments go under CommandLineArguments in the given order, after event.
  for (const auto& [name, value] : arguments)
    if (!document.addChildToNode(name, value, commandLine)) return "";
  return Serialised(document);
}

// The process a conflicting-process popup names in its body text.
std::string ConflictingProcessName(const std::string& body) {
  // A colon is tried before a period, and the text after the first match is kept as is: "Close it:
  // tool.exe" gives " tool.exe", while "Quit tool.exe" gives "exe".
  for (char separator : {':', '.'}) {
    const size_t at = body.find(separator);
    if (at != std::string::npos) return body.substr(at + 1);
  }
  return body;
}

}  // namespace

AppsPanelInterface::AppsPanelInterface(QVIMMessageManager& host) : host_(host) {}

AppsPanelInterface::~AppsPanelInterface() {
  // Stops and joins the extraction thread so its lambda, which uses this object, cannot outlive
  // it; holding extractionLock_ keeps a concurrent start or stop from racing the join.
  std::lock_guard<std::mutex> hold(extractionLock_);
  if (!extraction_.joinable()) return;
  {
    std::lock_guard<std::mutex> tick(tickLock_);
    // The flag is cleared under tickLock_ so the thread cannot check it and start waiting after
    // the notify, which would keep the join waiting a full period.
    extractionRunning_ = false;
  }
  tickSignal_.notify_all();
  extraction_.join();
}

int AppsPanelInterface::loadAppsPanel() {
  Log(kivo::TRACE, "%s", "Loading Apps panel BL.");
  // On success the core's id is written into panelInstanceID_, which unloadAppsPanel later sends
  // back.
  if (!VaskSDK::Core::LoadApplet(kPanelID, kPanelVersion, panelInstanceID_)) {
    Log(kivo::ERROR, "%s", "Some error occured in loading Apps Panel.");
    return 1;
  }
  QVIMMessageManagerNeighbours* neighbours = host_.neighbours();
  // Without neighbours default Facts are used, so empty proxy credentials are still sent.
  const QVIMMessageManagerNeighbours::Facts facts =
      neighbours != nullptr ? neighbours->facts() : QVIMMessageManagerNeighbours::Facts();
  sendProxyPreferences(facts.proxyUser, facts.proxyPassword);
  // Set only after a successful load, so unloadAppsPanel skips the core when loading never
  // succeeded.
  panelLoaded_ = true;
  return 0;
}

void AppsPanelInterface::sendProxyPreferences(const std::string& user,
                                              const std::string& password) {
  XMLParser document;
  void* root = nullptr;
  // If any node cannot be built nothing is sent.
  if (!document.initWithXMLString("<proxy-preferences/>") || !document.getRootNode(root) ||
      !document.addChildToNode("proxy-user", user, root) ||
      !document.addChildToNode("proxy-password", password, root) ||
      !document.addChildToNode("fSaveProxyCredentials", "false", root))
    return;
  (void)host_.sendAsyncMessageToApplet(kPanelID, kPanelVersion, "proxyCredentialsUpdated",
                                       Serialised(document));
}

int AppsPanelInterface::unloadAppsPanel() {
  if (!panelLoaded_) return 0;
  if (VaskSDK::Core::UnloadApplet(kPanelID, kPanelVersion, panelInstanceID_)) return 0;
  Log(kivo::ERROR, "%s", "Failed to unload the Apps panel.");
  return 1;
}

int AppsPanelInterface::startInstallation() {
  QVIMMessageManagerNeighbours* neighbours = host_.neighbours();
  const QVIMMessageManagerNeighbours::Facts facts =
      neighbours != nullptr ? neighbours->facts() : QVIMMessageManagerNeighbours::Facts();
  KIVOUtils::CommandLineParser arguments;
  (void)arguments.setValueForArgument("mode", "dizProductInstall");
  // A launch config is written and passed only for a non-hub launch with neighbours present, and
  // only when its path is non-empty.
  if (!facts.hubApp && neighbours != nullptr) {
    const std::string config = neighbours->writeLaunchConfig();
    if (!config.empty()) (void)arguments.setValueForArgument("inputXmlPath", config);
  }
  (void)arguments.setValueForArgument("noCFU", "true");
  std::string xml;
  (void)arguments.getArgumentsXML(xml);
  (void)host_.sendSyncMessageToCore("ProcessCommandLine", xml);
  Log(kivo::INFO, "Starting installation by sending commandline for product: %s xml: %s",
      facts.sapCode.c_str(), xml.c_str());
  (void)host_.sendSyncMessageToApplet(kPanelID, kPanelVersion, "$ProcessCommandLine", xml);
  return 0;
}

int AppsPanelInterface::handleMessage(const std::string& messageName, const std::string& payload) {
  XMLParser document;
  // Returns 1 only for an unparsable payload; every other message, handled or not, returns 0.
  if (!document.initWithXMLString(payload)) return 1;
  if (messageName == "ShowSpinner" || messageName == "UpdateHeaderBar" ||
      messageName == "ChangeFilter") {
    // These three names return without touching the extraction thread; only UpdateHeaderBar marks
    // the panel ready.
    if (messageName == "UpdateHeaderBar") panelReady_ = true;
    Log(kivo::TRACE, "Unhandled message %s from Apps Panel!", messageName.c_str());
    return 0;
  }
  // Any other message ends the synthetic extraction ticks before it is handled, so ticks never
  // interleave with real progress or errors.
  stopExtractionProgress();
  QVIMMessageManagerNeighbours* neighbours = host_.neighbours();
  if (messageName == "ShowPopup") {
    handlePopup(payload);
  } else if (messageName == "any.oqvx.app.AutoInstallAppsStatus") {
    if (neighbours != nullptr) neighbours->onAutoInstallAppsStatus(payload);
  } else if (messageName == "any.oqvx.app.ProductDeploymentEvent") {
    if (neighbours != nullptr) neighbours->onProductDeploymentEvent(payload);
  } else if (messageName == "UpdateUI") {
    // UpdateUI is dispatched on propertyID: a product-list change or a global error.
    const std::string property = Read(document, "/xmldata/propertyChange/propertyID");
    if (property == "productsAppListChanged")
      handleProductListUpdate(payload);
    else if (property == "productsAppErrorGlobal")
      handleError(payload, true);
    else
      Log(kivo::TRACE, "Unhandled Propery ID %s in UpdateUI msg from Apps Panel!",
          property.c_str());
  } else {
    Log(kivo::TRACE, "Unhandled message %s from Apps Panel!", messageName.c_str());
  }
  return 0;
}

void AppsPanelInterface::handleProductListUpdate(const std::string& payload) {
  XMLParser document;
  // A list update carrying a RefreshAll action is ignored entirely.
  if (!document.initWithXMLString(payload) ||
      document.nodeExistsXQuery(
          "/xmldata/propertyChange/data/productsInfo/actionDetails/RefreshAll"))
    return;
  const std::string object = kObject;
  const std::string context = Read(document, object + "context");
  // The product code is the context up to the first underscore: "ABC_1.0" gives "ABC"; a context
  // without one is taken whole.
  const std::string code = context.substr(0, context.find('_'));
  QVIMMessageManagerNeighbours* neighbours = host_.neighbours();
  const std::string launchCode = neighbours != nullptr ? neighbours->facts().sapCode : "";
  // An empty code is treated as the launched product, but only a non-empty one replaces
  // productContext_.
  if (code.empty() || code == launchCode) {
    if (!code.empty()) {
      {
        std::lock_guard<std::mutex> hold(textLock_);
        productContext_ = context;
      }
      Log(kivo::DEBUG, "Product Context From Apps Panel - %s", context.c_str());
    }
    panelReady_ = true;
    const std::string mode = Read(document, object + "mode");
    if (mode == "installationComplete")
      relay(kInstalled, 100);
    else if (mode == "progress")
      handleProgress(payload);
    else if (mode == "error")
      handleError(payload, false);
    return;
  }
  // Another product's update that a neighbour counts as contributor is only logged.
  if (neighbours != nullptr && neighbours->isContributor(code)) {
    Log(kivo::INFO, "Async product context from Apps Panel - %s", context.c_str());
    return;
  }
  {
    std::lock_guard<std::mutex> hold(textLock_);
    // Any other product is cancelled once: operator[] marks the context, so repeated updates skip
    // it, and nothing is done unless the panel says cancelling is enabled.
    if (cancelledContexts_[context] == "1") return;
    if (Read(document, object + "isCanceledEnabled") != "true") return;
    cancelledContexts_[context] = "1";
  }
  AppsPanelUserAction cancel;
  cancel.action = "cancel";
  (void)handleUserAction(cancel, context);
  ProductProgressRecord record;
  record.type = kOtherProductCancelled;
  // The record borrows context's buffer, which lives until this function returns, after the relay.
  record.context = context.c_str();
  (void)host_.relayPanelProgress(record);
}

void AppsPanelInterface::relay(int32_t type, float progress) {
  ProductProgressRecord record;
  record.type = type;
  record.progress = progress;
  (void)host_.relayPanelProgress(record);
}

void AppsPanelInterface::handleProgress(const std::string& payload) {
  XMLParser document;
  if (!document.initWithXMLString(payload)) return;
  const std::string object = kObject;
  const std::string text = Read(document, object + "progressText");
  // Waiting changes nothing; Extracting restarts tick counting from zero and starts the tick
  // thread instead of relaying.
  if (text == "Waiting") return;
  if (text == "Extracting") {
    extractionTicks_ = 0;
    startExtractionProgress();
    return;
  }
  if (QVIMMessageManagerNeighbours* neighbours = host_.neighbours())
    neighbours->preLaunchDesktopService();
  // Real progress is spread by the ticks counted during extraction and stored as the base, so
  // later ticks continue from the relayed value rather than jumping back.
  const int32_t value = Spread(LeadingInt(Read(document, object + "progress")), extractionTicks_);
  extractionBase_ = value;
  relay(kPanelProgress, static_cast<float>(value));
}

void AppsPanelInterface::startExtractionProgress() {
  std::lock_guard<std::mutex> hold(extractionLock_);
  if (extraction_.joinable()) {
    {
      std::lock_guard<std::mutex> tick(tickLock_);
      extractionRunning_ = false;
    }
    tickSignal_.notify_all();
    extraction_.join();
  }
  Log(kivo::INFO, "%s", "Starting thread for Extraction Progress.");
  {
    std::lock_guard<std::mutex> tick(tickLock_);
    extractionRunning_ = true;
  }
  extraction_ = std::thread([this] {
    std::unique_lock<std::mutex> tick(tickLock_);
    while (extractionRunning_) {
      // The predicate makes a stop request end the wait at once, and a true result breaks the loop
      // instead of ticking; a timeout falls through to one tick.
      if (tickSignal_.wait_for(tick, tickPeriod_, [this] { return !extractionRunning_; })) break;
      // tickLock_ is released around the tick so a stop request can clear the flag while the relay
      // runs; the loop re-checks it after relocking.
      tick.unlock();
      tickExtraction();
      tick.lock();
    }
    Log(kivo::INFO, "%s", "Stopped thread for Extraction Progress.");
  });
}

void AppsPanelInterface::tickExtraction() {
  // Both counters advance before spreading: base 42 after 5 ticks becomes 43 and 6, relayed as 49
  // * 100 / 106 = 46.
  const int32_t base = ++extractionBase_;
  const int32_t ticks = ++extractionTicks_;
  relay(kExtractionTick, static_cast<float>(Spread(base, ticks)));
}

void AppsPanelInterface::stopExtractionProgress() {
  std::lock_guard<std::mutex> hold(extractionLock_);
  // Returns at once when no thread was started or it was already joined.
  if (!extraction_.joinable()) return;
  Log(kivo::INFO, "%s", "Stopping thread for Extraction Progress.");
  {
    std::lock_guard<std::mutex> tick(tickLock_);
    extractionRunning_ = false;
  }
  tickSignal_.notify_all();
  extraction_.join();
}

void AppsPanelInterface::handleError(const std::string& payload, bool isGlobal) {
  XMLParser document;
  if (!document.initWithXMLString(payload)) return;
  const std::string prefix = isGlobal ? kGlobalObject : kObject;
  ProductProgressRecord record;
  record.type = kError;
  // Defaults when the payload names no type or recoverability: error code 1, resumable.
  record.errorCode = 1;
  record.resumable = true;
  const std::string errCode = Read(document, prefix + "errCode");
  std::string errType, recoverable;
  if (document.stringValueForXQuery(prefix + "errType", errType))
    record.errorCode = mapErrorType(errType, errCode);
  if (document.stringValueForXQuery(prefix + "isRecoverable", recoverable))
    record.resumable = recoverable != "false";
  std::string params;
  // Only codes 120 and 133 carry a params element, holding the errDescParameters parameter text as
  // driveName.
  if (record.errorCode == 120 || record.errorCode == 133) {
    std::string xml;
    if (XMLParser::ElementWithChildren(
            "params", {{"driveName", Read(document, prefix + "errDescParameters/parameter")}}, xml))
      params = xml;
  }
  // The link is always read from the per-product object, also for global errors.
  const std::string link = Read(document, std::string(kObject) + "errorLink");
  // The record points into local strings, so it is only valid until this function returns; the
  // relay below comes before that.
  record.subErrorCode = errCode.c_str();
  record.errorParamXml = params.c_str();
  record.moreInfoLink = link.c_str();
  // Stored for answerUserAction, which picks the reply to the user's next action from these two
  // values.
  lastErrorCode_ = record.errorCode;
  lastErrorIsGlobal_ = isGlobal;
  Log(kivo::DEBUG, "Error received From Apps Panel with error code - %s , isGlobalError - %d",
      errCode.c_str(), isGlobal ? 1 : 0);
  (void)host_.relayPanelProgress(record);
}

int32_t AppsPanelInterface::mapErrorType(const std::string& errType, const std::string& errCode) {
  // A numeric errType is mapped or passed through: "402" gives 113, "500" gives 500. A name reads
  // as 0 here and goes on to the tables below.
  const int32_t n = LeadingInt(errType);
  if (n == 303 || n == 304) return 201;
  if (n == 402) return 113;
  if (n == 404) return 301;
  if (n != 0) return n;
  static const std::map<std::string, int32_t> kByName = {{"ProxyAuthenticationFailure", 124},
                                                         {"InvalidUrl", 125},
                                                         {"GenericFileError", 121},
                                                         {"writePermissionFailure", 121},
                                                         {"DiskFullError", 120},
                                                         {"InvalidDownloadFile", 117},
                                                         {"ServerUnresponsive", 118},
                                                         {"networkDisconnect", 118},
                                                         {"BadPath", 202},
                                                         {"LongPathError", 177},
                                                         {"GenericHttpFailure", 113},
                                                         {"GenericExtractionError", 127},
                                                         {"betaVersionInstalled", 207},
                                                         {"TXPCorrupt", 201},
                                                         {"TXPHelperFailure", 201}};
  // For DECode the number is in errCode: "30" gives 133; an unlisted code, like an unlisted name,
  // gives 136.
  if (errType == "DECode") {
    static const std::map<int32_t, int32_t> kByCode = {{6, 205},  {9, 206},  {11, 108}, {15, 208},
                                                       {19, 131}, {23, 206}, {25, 177}, {26, 126},
                                                       {30, 133}, {31, 133}, {36, 108}, {37, 126}};
    const auto found = kByCode.find(LeadingInt(errCode));
    return found != kByCode.end() ? found->second : 136;
  }
  const auto found = kByName.find(errType);
  return found != kByName.end() ? found->second : 136;
}

void AppsPanelInterface::handlePopup(const std::string& payload) {
  XMLParser document;
  if (!document.initWithXMLString(payload)) return;
  {
    std::lock_guard<std::mutex> hold(textLock_);
    // The popup context is stored before the style is checked, so a later answerPopup uses this
    // popup's context.
    popupContext_ = Read(document, "/xmldata/data/popupContext");
  }
  std::string style;
  // Without a style node the popup gets no answer; any style other than ConflictingProcess is
  // answered at once with the primary button.
  if (!document.stringValueForXQuery("/xmldata/data/style", style)) return;
  if (style != "ConflictingProcess") return answerPopup("primary");
  std::string params;
  // If the params element cannot be built the error is relayed without parameters.
  if (!XMLParser::ElementWithChildren(
          "params",
          {{"conflictingProcess",
            ConflictingProcessName(Read(document, "/xmldata/data/bodyText"))}},
          params))
    params.clear();
  ProductProgressRecord record;
  record.type = kError;
  record.errorCode = kConflictingProcessError;
  record.resumable = true;
  record.errorParamXml = params.c_str();
  // The popup is left open and the error recorded, so answerUserAction later sends the user's
  // retry or cancel back as a popup answer.
  lastErrorCode_ = kConflictingProcessError;
  (void)host_.relayPanelProgress(record);
}

void AppsPanelInterface::answerPopup(const char* button) {
  std::string context;
  {
    std::lock_guard<std::mutex> hold(textLock_);
    context = popupContext_;
  }
  sendUserAction(
      UserActionXml("userActionAppsPopup",
                    {{"componentID", "4015"}, {"context", context}, {"buttonClicked", button}}));
}

void AppsPanelInterface::sendUserAction(const std::string& xml) {
  (void)host_.sendAsyncMessageToApplet(kPanelID, kPanelVersion, "UserAction", xml);
}

std::string AppsPanelInterface::productErrorContext(const std::string& context) {
  // Order of preference: the caller's context, a one-shot failed product, the context last
  // reported for the launched product, then code and version from neighbours, such as "ABC_1.0";
  // "" without neighbours.
  if (!context.empty()) return context;
  {
    std::lock_guard<std::mutex> hold(textLock_);
    // A failed product installed alongside is named once, by the action
    // that answers its error.
    if (!failedProduct_.empty()) return std::exchange(failedProduct_, std::string());
    if (!productContext_.empty()) return productContext_;
  }
  QVIMMessageManagerNeighbours* neighbours = host_.neighbours();
  if (neighbours == nullptr) return "";
  const QVIMMessageManagerNeighbours::Facts facts = neighbours->facts();
  return facts.sapCode + "_" + facts.productVersion;
}

int AppsPanelInterface::handleUserAction(const AppsPanelUserAction& action,
                                         const std::string& context) {
  // An action without a name is ignored and keeps the pending error.
  if (action.action == nullptr) return 0;
  // Only the user's answer ends the pending error: a popup answered at once
  // in between leaves it for the retry that follows.
  if (answerUserAction(action, context)) {
    lastErrorCode_ = 0;
    lastErrorIsGlobal_ = false;
  }
  return 0;
}

bool AppsPanelInterface::answerUserAction(const AppsPanelUserAction& action,
                                          const std::string& context) {
  const std::string what = action.action;
  // The pending error chooses the reply: a proxy error takes retry with fresh credentials or
  // cancel, a conflicting-process error takes retry or cancel as the popup's primary or secondary
  // button; any other answer to these returns false and keeps the error pending.
  const int32_t pending = lastErrorCode_;
  if (pending == kProxyAuthenticationError) {
    if (what == "retry") {
      sendProxyPreferences(action.proxyUser != nullptr ? action.proxyUser : "",
                           action.proxyPassword != nullptr ? action.proxyPassword : "");
      return true;
    }
    if (what != "cancel") return false;
    // A cancel sends the bare skeleton with no propertyID.
    sendUserAction(UserActionXml("", {}));
    return true;
  }
  if (pending == kConflictingProcessError) {
    if (what != "retry" && what != "cancel") return false;
    answerPopup(what == "retry" ? "primary" : "secondary");
    return true;
  }
  // A chosen path is forwarded to the panel before the reply, whatever the error.
  if (action.selectedPath != nullptr)
    (void)host_.sendSyncMessageToApplet(kPanelID, kPanelVersion, "ShowFileOpenDialog_Response",
                                        action.selectedPath);
  // For other errors a global one gets the global reply, and a product one the property reply
  // naming the product context.
  if (lastErrorIsGlobal_) {
    sendUserAction(UserActionXml("productsAppErrorGlobalUserAction", {{"componentID", "4006"},
                                                                      {"buttonClicked", "primary"},
                                                                      {"isRecoverable", "true"},
                                                                      {"componentMode", what}}));
    return true;
  }
  sendUserAction(UserActionXml("userActionProperty", {{"componentID", "4004"},
                                                      {"context", productErrorContext(context)},
                                                      {"componentMode", what}}));
  return true;
}

void AppsPanelInterface::setFailedProduct(const std::string& product) {
  std::lock_guard<std::mutex> hold(textLock_);
  // Consumed once by productErrorContext, which empties it.
  failedProduct_ = product;
}
