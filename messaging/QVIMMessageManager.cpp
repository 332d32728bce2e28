/*
 * Hosts the core library for the product install. It loads and signature-checks the library, then
 * initialises it with an application description and a callback. It then runs the start sequence:
 * applets, licence record, products data, analytics parameters, features text, and a wait for the
 * Apps panel. Messages from the library enter through the static coreMessageCallback, which
 * reaches the manager in g_host under g_hostLock and counts calls in flight. finalizeCore can
 * therefore close the door, drain those calls, then finalize and unload. state_ moves from
 * kStarting to kPanelRunning, or to kCancelled through onUIAction, while stop_ and stopSignal_ end
 * the sequence's waits.
 */
#include "messaging/QVIMMessageManager.h"

#include <chrono>
#include <utility>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/BuildVersion.h"
#include "foundation/utils/CommandLineParser.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "foundation/utils/XmlText.h"
#include "messaging/LicenseAgreementRecord.h"
#include "messaging/UserProfileXml.h"
#include "platform/codesign/VerifiedFile.h"
#include "services/VEKUserProfile.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "QVIMMessageManager";
// Applets are loaded, messaged and unloaded by these ids, each at kAppletVersion.
constexpr char kProvisioningApplet[] = "TMB_Native";
constexpr char kAppsPanelApplet[] = "AppsPanel_BL";
constexpr char kAnalyticsApplet[] = "Analytics_CoreExt";
constexpr char kAppletVersion[] = "1.0";
// The relative library path, appended to whichever search folder loadCoreLibrary tries.
constexpr char kCoreFile[] = "Core/Core.dylib";

using InitializeFunction = int (*)(const char* applicationXml, VaskSDK::InitializationStructure*);
using FinalizeFunction = int (*)(const char*);

// The manager the core library's callback reaches: the one alive. The lock
// also guards each manager's accepting_ and inFlight_: the library's threads
// may call at any time, also while the manager is destroyed, so a call
// touches a manager only under this lock and while it is g_host.
std::mutex g_hostLock;
// Each constructor sets this, so the most recently constructed manager takes over. A destructor
// clears it only if it still points at that destructor's own object.
QVIMMessageManager* g_host = nullptr;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// True only for an existing path that is not a directory; an empty path is false without touching
// the filesystem.
bool IsFile(const std::string& path) {
  bool folder = false;
  return !path.empty() && FileUtils::PathExists(path, folder) && !folder;
}

// Gives "" when the folder kind cannot be resolved; callers then skip appending, and IsFile
// rejects the result.
std::string Folder(FileUtils::PathType type) {
  std::string path;
  return FileUtils::GetDirectoryPath(type, path) ? path : "";
}

// The compact element `root` with its children; "" when it cannot be built.
std::string ElementText(const char* root,
                        const std::vector<std::pair<std::string, std::string>>& children) {
  std::string xml;
  return KIVOUtils::XMLParser::ElementWithChildren(root, children, xml) ? xml : "";
}

}  // namespace

// Delegates with no neighbours, so startWorkflow returns 1 until setNeighbours supplies them.
QVIMMessageManager::QVIMMessageManager() : QVIMMessageManager(nullptr) {}

QVIMMessageManager::QVIMMessageManager(std::unique_ptr<QVIMMessageManagerNeighbours> neighbours)
    : neighbours_(std::move(neighbours)) {
  appletID = "QVIM";
  appletVersion = "1.0";
  // The GUID text with its braces removed becomes the instance id; for example '{AB-12}' gives
  // 'AB-12'.
  std::string guid;
  (void)StringUtils::GUIDString(guid);
  for (char c : guid)
    if (c != '{' && c != '}') appletInstanceID += c;
  registerInstance();
  // g_host is set last, after the ids and the registration, so a callback never reaches a manager
  // that is still being built.
  const std::lock_guard<std::mutex> hold(g_hostLock);
  g_host = this;
}

QVIMMessageManager::~QVIMMessageManager() {
  {
    // The manager is withdrawn from g_host before finalize, so a callback arriving meanwhile gets
    // "" instead of reaching an object being destroyed.
    const std::lock_guard<std::mutex> hold(g_hostLock);
    if (g_host == this) g_host = nullptr;
  }
  (void)finalize(nullptr);
}

void QVIMMessageManager::setNeighbours(std::unique_ptr<QVIMMessageManagerNeighbours> neighbours) {
  neighbours_ = std::move(neighbours);
}

// Builds the description in one chain of &&, so the first failed add stops every later add and the
// result is "". A folder that cannot be resolved is still added, as an empty KpmPath. With
// prelaunch, 'CmdCntr' goes first among the core extensions, giving five extensions instead of
// four.
std::string QVIMMessageManager::ApplicationXml(const std::string& corePath, bool prelaunch) {
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  if (!document.initWithXMLString("<Application/>") || !document.getRootNode(root) ||
      root == nullptr)
    return "";
  void* paths = nullptr;
  void* extensions = nullptr;
  void* roles = nullptr;
  void* role = nullptr;
  bool built =
      document.addAttributeToNode(root, "ApplicationID", "REZ") &&
      document.addAttributeToNode(root, "AllowMultipleInstances", "0") &&
      document.addAttributeToNode(root, "IsServiceInstance", "0") &&
      document.addChildToNode("CorePath", corePath, root) &&
      document.addChildToNode("KpmPaths", "", root, paths) &&
      document.addChildToNode("KpmPath", Folder(FileUtils::APPLICATION_MANAGER_FOLDER), paths) &&
      document.addChildToNode("KpmPath", Folder(FileUtils::ZADUDOV_COMMON_FOLDER), paths) &&
      document.addChildToNode("KpmPath", Folder(FileUtils::QUORVANE_UTILITIES_FOLDER), paths) &&
      document.addChildToNode("PrimaryKpmPath", Folder(FileUtils::ZADUDOV_COMMON_FOLDER), paths) &&
      document.addChildToNode("coreExtensions", "", root, extensions);
  std::vector<const char*> names = {"LocManager", "Analytics", "C3Prefs", "ElevationManager"};
  if (prelaunch) names.insert(names.begin(), "CmdCntr");
  for (const char* name : names) {
    void* extension = nullptr;
    built = built && document.addChildToNode("coreExtension", "", extensions, extension) &&
            document.addChildToNode("name", name, extension) &&
            document.addChildToNode("version", "1.0", extension);
  }
  built = built && document.addChildToNode("AppletRoles", "", root, roles) &&
          document.addChildToNode("AppletRole", "", roles, role) &&
          document.addChildToNode("Role", "Container", role) &&
          document.addChildToNode("AppletID", "ProcessExe", role);
  std::string xml;
  return built && document.getXMLString(xml) ? xml : "";
}

bool QVIMMessageManager::loadVerified(const std::string& path) {
  // Only the maker's library is loaded, and the very bytes checked, whatever
  // lies at the path by then: a sealed copy where another user could write
  // to the file, as beside an image that user owns.
  platform::VerifiedFile file;
  if (!KIVOUtils::CryptUtils::OpenSignedByOravo(path, file)) {
    Log(kivo::ERROR, "Core library at path '%s' is not signed by Oravo", path.c_str());
    return false;
  }
  return core_.loadLibraryFromDescriptor(file.fd(), path);
}

bool QVIMMessageManager::loadCoreLibrary() {
  // If the bundle folder is unknown, the path stays "" and IsFile sends the search on to the
  // common folder.
  std::string path = Folder(FileUtils::INSTALLER_BUNDLE_PARENT);
  if (!path.empty()) FileUtils::AppendPath(path, std::string("../") + kCoreFile);
  if (!IsFile(path)) {
    path = Folder(FileUtils::ZADUDOV_COMMON_FOLDER);
    if (!path.empty()) FileUtils::AppendPath(path, kCoreFile);
  }
  // The log line shows the last path tried, which is "" when neither folder resolved.
  if (!IsFile(path) || !loadVerified(path)) {
    Log(kivo::ERROR, "Unable to load core library at path '%s'", path.c_str());
    return false;
  }
  // Recorded once the signed library is loaded, even if initialize fails afterwards.
  corePath_ = path;
  // The handles are read before the export check, but initialize is called only after all three
  // exports are confirmed to be non-null.
  auto initialize = reinterpret_cast<InitializeFunction>(core_.getMethodHandle("initialize"));
  auto processMessage =
      reinterpret_cast<VaskSDK::MessageCallback>(core_.getMethodHandle("processMessage"));
  // Never call through a missing export: a library without all three is
  // not used at all.
  for (const char* name : {"initialize", "processMessage", "finalize"})
    if (core_.getMethodHandle(name) == nullptr) {
      Log(kivo::ERROR, "Core library at path '%s' lacks the export %s", path.c_str(), name);
      (void)core_.unloadLibrary();
      return false;
    }
  // Kept in an atomic because callCore reads it from any thread and finalizeCore resets it to
  // null.
  coreProcessMessage_ = processMessage;
  VaskSDK::InitializationStructure init{};
  init.hostCallback = &QVIMMessageManager::coreMessageCallback;
  init.hostWord3 = reinterpret_cast<void*>(g_logMessageFn.load());
  // Prelaunch comes from the neighbours' facts; with no neighbours, the CmdCntr extension is left
  // out.
  const std::string xml = ApplicationXml(path, neighbours_ && neighbours_->facts().prelaunch);
  int result = 0;
  // An exception leaves result at 0, which the check below treats like any answer other than 1.
  try {
    result = initialize(xml.c_str(), &init);
  } catch (...) {
    Log(kivo::ERROR, "%s", "Core library failed with an exception in initialize");
  }
  if (result != 1) {
    LogComponent(kivo::WARN, kComponent, "2",
                 "Error during initializing Core and Core Extensions! with return value : %d",
                 result);
    return false;
  }
  return true;
}

// Sends a plain progress record; without neighbours the value is dropped.
void QVIMMessageManager::progress(float value) {
  ProductProgressRecord record;
  record.progress = value;
  if (neighbours_) neighbours_->updateProductProgress(record);
}

void QVIMMessageManager::reportProgress(float value) { progress(value); }

// Maps the panel's 0–100 onto the range above progressBase_. With base 10, panel progress 50
// becomes 10 + 90 * 50 / 100 = 55, and panel progress 100 becomes 100.
int QVIMMessageManager::relayPanelProgress(ProductProgressRecord record) {
  const float base = progressBase_.load();
  record.progress = base + (100.0f - base) * record.progress / 100.0f;
  if (neighbours_) neighbours_->updateProductProgress(record);
  return 0;
}

// Returns true when the deadline passes or the panel is ready. Returns false only once stop_ is
// set or the state is kCancelled.
bool QVIMMessageManager::waitUnlessStopped(int seconds) {
  // The panel tells it is ready on the core library's thread: looked at
  // every 100 ms, so the wait ends soon after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::unique_lock<std::mutex> hold(stopLock_);
  while (!stopRequested() && !appsPanel_.panelReady()) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    (void)stopSignal_.wait_for(hold, std::chrono::milliseconds(100));
  }
  return !stopRequested();
}

void QVIMMessageManager::requestStop() {
  {
    // stop_ is set under stopLock_ so that a waiter between its check and wait_for cannot miss the
    // notify that follows.
    std::lock_guard<std::mutex> hold(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
}

// Holds sequenceLock_ for the whole sequence, so finalizeCore, which takes that lock after
// requestStop, waits until this returns. Once the library is loaded the result is 0, even when the
// sequence ends early through a missing product, a stop or a cancel.
int QVIMMessageManager::startWorkflow() {
  std::lock_guard<std::mutex> sequence(sequenceLock_);
  if (!neighbours_ || stop_) return 1;
  Log(kivo::TRACE, "%s", "Starting QVIM workflow.");
  state_ = kStarting;
  progress(1);
  Log(kivo::TRACE, "%s", "Initializing Core library.");
  if (!loadCoreLibrary()) {
    Log(kivo::ERROR, "%s", "Some error occured in initializing Core library.");
    return 1;
  }
  Log(kivo::TRACE, "%s", "Loading provisioning library.");
  // A failed provisioning load is logged but does not end the sequence.
  if (!VaskSDK::Core::LoadApplet(kProvisioningApplet, kAppletVersion, provisioningInstanceID_))
    Log(kivo::WARN, "%s", "Some error occured in loading Provisioning Applet.");
  progress(2);
  const QVIMMessageManagerNeighbours::Facts facts = neighbours_->facts();
  // The licence agreement is recorded only outside the hub app, and its result is ignored.
  if (!facts.hubApp) (void)recordLicenseAgreement(facts.userId, facts.locale);
  progress(3);
  Log(kivo::TRACE, "%s", "Getting product data.");
  neighbours_->fetchProductsData();
  // An unavailable product is reported as a type 4 record at progress 3 carrying
  // kProductUnavailable. The sequence then returns 0 without starting the panel.
  if (!neighbours_->isProductAvailable()) {
    ProductProgressRecord missing;
    missing.progress = 3;
    missing.type = 4;
    missing.errorCode = kProductUnavailable;
    neighbours_->updateProductProgress(missing);
    return 0;
  }
  // Stops are checked between the long steps: after the products fetch and again before the panel
  // loads.
  if (stopRequested()) return 0;
  progress(4);
  KIVOUtils::CommandLineParser arguments;
  std::string argumentsXml;
  (void)arguments.setValueForArgument("appletID", kAppsPanelApplet);
  (void)arguments.setValueForArgument("helperBridgeName", facts.installHelperPipeName);
  (void)arguments.getArgumentsXML(argumentsXml);
  (void)sendSyncMessageToCore("ProcessCommandLine", argumentsXml);
  // The version answer is escaped before it is wrapped in the oqvVersion element, so its text
  // cannot break the XML.
  const std::string version = sendSyncMessageToCore("GetCurrentApplicationVersion", "");
  (void)sendSyncMessageToCore("SetOQVVersion",
                              "<oqvVersion>" + XmlText::Escaped(version) + "</oqvVersion>");
  (void)sendSyncMessageToCore("SetPersonGuid", "");
  sendAnalyticsGlobalParams();
  if (stopRequested()) return 0;
  (void)appsPanel_.loadAppsPanel();
  (void)appsPanel_.startInstallation();
  (void)sendSyncMessageToApplet(kAppsPanelApplet, kAppletVersion, "UserContextData",
                                neighbours_->featuresText());
  int starting = kStarting;
  // The state moves to kPanelRunning only if no cancel set kCancelled in the meantime. Otherwise
  // the cancel is replayed to the running panel, and the state is forced to kPanelRunning so later
  // UI actions go to the panel.
  if (!state_.compare_exchange_strong(starting, kPanelRunning)) {
    // A cancel came while the panel started: it is the panel's to act on now.
    AppsPanelUserAction cancel;
    cancel.action = "cancel";
    state_ = kPanelRunning;
    (void)appsPanel_.handleUserAction(cancel, "");
  }
  // Up to six waits of ten seconds each, reporting progress 5 through 10. The loop ends early once
  // the panel is ready or a stop is asked.
  for (int step = 5; step <= 10 && !appsPanel_.panelReady(); ++step) {
    progress(static_cast<float>(step));
    if (!waitUnlessStopped(10)) break;
  }
  return 0;
}

// Loads the atomic pointer once per call; an exception from the library becomes "" and a log line.
std::string QVIMMessageManager::callCore(const VaskSDK::MessageStruct* record) {
  try {
    return VaskSDK::CallAndCopyAnswer(coreProcessMessage_.load(), record);
  } catch (...) {
    Log(kivo::ERROR, "%s", "Core library failed with an exception in processMessage");
    return "";
  }
}

// Fills in only the sender fields left empty, using this host's ids, so a caller's own sender
// values stand.
std::string QVIMMessageManager::sendMessage(VaskSDK::MessageObject& message) {
  if (message.senderAppletID.empty()) message.senderAppletID = appletID;
  if (message.senderAppletVersion.empty()) message.senderAppletVersion = appletVersion;
  if (message.senderInstanceID.empty()) message.senderInstanceID = appletInstanceID;
  return callCore(message.convertToMessageStruct());
}

const char* QVIMMessageManager::coreMessageCallback(const VaskSDK::MessageStruct* record,
                                                    VaskSDK::ReleaseFunction* release) {
  // release is cleared first, so an early "" answer hands the caller no function to call.
  if (release != nullptr) *release = nullptr;
  QVIMMessageManager* host = nullptr;
  {
    // Handles a call only for the current g_host and only while accepting_ holds. The in-flight
    // count is raised before the lock is released, so finalizeCore's wait cannot finish while this
    // call runs.
    const std::lock_guard<std::mutex> hold(g_hostLock);
    host = g_host;
    if (host == nullptr) return "";
    if (!host->accepting_) {
      Log(kivo::ERROR, "%s", "Refusing a message from the core library after finalize");
      return "";
    }
    ++host->inFlight_;
  }
  // The message is handled outside g_hostLock, so a slow handler holds up neither other callbacks
  // nor finalizeCore's close.
  VaskSDK::AppletMessageOutput output;
  (void)host->processMessage(record, output);
  // GetOutput may set *release to the function the library uses to free the answer.
  const char* answer = output.GetOutput(release);
  // Under the lock: once inFlight_ reads 0 the host may be gone.
  const std::lock_guard<std::mutex> hold(g_hostLock);
  --host->inFlight_;
  host->callbacksDone_.notify_all();
  return answer;
}

int QVIMMessageManager::onUIAction(const AppsPanelUserAction& action) {
  // Before the panel runs, only a cancel is acted on: it sets kCancelled, wakes the start sequence
  // and answers 1, while any other action answers 1 without effect. compare_exchange_weak reloads
  // now when it fails, so if the state changes to kPanelRunning meanwhile, the action goes to the
  // panel instead.
  const bool cancel = action.action != nullptr && std::string(action.action) == "cancel";
  int now = state_.load();
  // A panel that comes up meanwhile is the one to act on the user's answer.
  while (now != kPanelRunning) {
    if (!cancel) return 1;
    if (state_.compare_exchange_weak(now, kCancelled)) {
      stopSignal_.notify_all();
      return 1;
    }
  }
  return appsPanel_.handleUserAction(action, "");
}

int QVIMMessageManager::finalizeCore() {
  // The exchange lets only the first call do the work. requestStop comes before taking
  // sequenceLock_, so a running start sequence returns at its next check and releases the lock.
  if (finalized_.exchange(true)) return 0;
  requestStop();
  std::lock_guard<std::mutex> sequence(sequenceLock_);
  (void)appsPanel_.unloadAppsPanel();
  // The provisioning applet is unloaded only while the library is loaded; a failure is logged and
  // teardown continues.
  if (core_.isLoaded() &&
      !VaskSDK::Core::UnloadApplet(kProvisioningApplet, kAppletVersion, provisioningInstanceID_))
    Log(kivo::WARN, "%s", "Failed to unload the provisioning applet.");
  {
    // Closes the door to callbacks and waits for those under way. Each callback decrements and
    // notifies under the same lock, so the last one to finish wakes this wait.
    std::unique_lock<std::mutex> hold(g_hostLock);
    accepting_ = false;
    callbacksDone_.wait(hold, [this] { return inFlight_ == 0; });
  }
  // With no library loaded there is nothing to finalize, but callbacks were still closed above.
  if (!core_.isLoaded()) return 0;
  auto finalize = reinterpret_cast<FinalizeFunction>(core_.getMethodHandle("finalize"));
  int result = 0;
  try {
    result = finalize("");
  } catch (...) {
    Log(kivo::ERROR, "%s", "Core library failed with an exception in finalize");
  }
  if (result != 1)
    LogComponent(kivo::WARN, kComponent, "2", "%s",
                 "Error during finalize Core and Core Extensions!");
  // Cleared before the unload, so callCore no longer calls into the unloaded code.
  coreProcessMessage_ = nullptr;
  (void)core_.unloadLibrary();
  return 0;
}

// Answers a few message names itself and hands other messages from the Apps panel applet to the
// panel. Returns false for a null or incomplete record and for GetUserProfileXml, and true
// otherwise; coreMessageCallback ignores the result.
bool QVIMMessageManager::processMessage(const VaskSDK::MessageStruct* record,
                                        VaskSDK::AppletMessageOutput& output) {
  if (record == nullptr || !HasRequiredTexts(*record, kComponent)) return false;
  const std::string name = record->messageName;
  if (name == "GetUserProfileXml") {
    (void)buildUserProfileXml(output);
    return false;
  }
  if (name == "getDataforService") {
    KIVOUtils::XMLParser payload;
    std::string service;
    // Products text is returned only for a payload whose /Service/name is 'product'; any other
    // service gets an empty answer, yet the result is still true.
    if (payload.initWithXMLString(record->payload) &&
        payload.stringValueForXQuery("/Service/name", service) && service == "product") {
      Log(kivo::INFO, "%s", "Sending product data to apps panel");
      if (neighbours_) output.text = neighbours_->productsText();
    }
    return true;
  }
  if (name == "getVEKClientID") {
    output.fixed = VEKUserProfile::kClientId;
    return true;
  }
  if (name == "GetActionsForId") {
    output.text = actionsFor(record->payload);
    return true;
  }
  // Messages with other names from other applets are accepted but not handled.
  if (std::string(record->senderAppletID) == kAppsPanelApplet)
    (void)appsPanel_.handleMessage(name, record->payload);
  return true;
}

// Looks up the neighbours' actions by id and then by phase, both read from the payload's data
// element; any missing piece gives "". For example, actionListID 'QSTD' with phase 'p' returns the
// text stored under actions['QSTD']['p'].
std::string QVIMMessageManager::actionsFor(const std::string& payload) {
  if (!neighbours_) return "";
  // Held as a local copy, so both lookups below use one map.
  const auto actions = neighbours_->actions();
  if (actions.empty()) return "";
  KIVOUtils::XMLParser document;
  std::string id, phase;
  if (!document.initWithXMLString(payload) ||
      !document.stringValueForXQuery("//data/actionListID", id) ||
      !document.stringValueForXQuery("//data/phase", phase))
    return "";
  const auto list = actions.find(id);
  if (list == actions.end()) return "";
  const auto phaseActions = list->second.find(phase);
  return phaseActions == list->second.end() ? "" : phaseActions->second;
}

// Without neighbours, output is left as it was.
int QVIMMessageManager::buildUserProfileXml(VaskSDK::AppletMessageOutput& output) {
  if (neighbours_)
    output.text = UserProfileXml::Build(neighbours_->profileJson(), neighbours_->deviceId());
  return 0;
}

bool QVIMMessageManager::recordLicenseAgreement(const std::string& userId,
                                                const std::string& locale) {
  return LicenseAgreementRecord::Record(*this, userId, locale, kComponent);
}

void QVIMMessageManager::sendAnalyticsGlobalParams() {
  if (!neighbours_) return;
  // Sends two async messages to the analytics applet: the ets parameters, then the ingest
  // parameters. If an element cannot be built, "" is logged and sent.
  const QVIMMessageManagerNeighbours::Facts facts = neighbours_->facts();
  const std::string ets = ElementText("analyticsParams", {{"webContext", facts.contextParams},
                                                          {"source", "DIZ"},
                                                          {"OQVX_REZ_Version", kInstallerVersion},
                                                          {"dizSapCode", facts.sapCode}});
  Log(kivo::TRACE, "Sending ets.addGlobalParams to Analytics Manager => %s", ets.c_str());
  (void)sendAsyncMessageToApplet(kAnalyticsApplet, kAppletVersion,
                                 "oqvx.analytics.ets.addGlobalParams", ets);
  std::string generated;
  // contextGuid fills generated, which is sent as context.init next to the guid.
  const std::string guid = neighbours_->contextGuid(generated);
  const std::string ingest =
      ElementText("analyticsParams", {{"context.guid", guid},
                                      {"context.init", generated},
                                      {"context.params", facts.contextParamsLower},
                                      {"qvi.webContext", facts.contextParams},
                                      {"qvi.source", "DIZ"},
                                      {"qvi.OQVX_REZ_Version", kInstallerVersion},
                                      {"qvi.dizSapCode", facts.sapCode}});
  Log(kivo::TRACE, "Sending ingest.addGlobalParams to Analytics Manager => %s", ingest.c_str());
  (void)sendAsyncMessageToApplet(kAnalyticsApplet, kAppletVersion,
                                 "oqvx.analytics.ingest.addGlobalParams", ingest);
}

// An async message to the ODCS applet on the CmdCtr target; its answer is ignored, so the result
// is always true.
bool QVIMMessageManager::refreshDeployment() {
  VaskSDK::MessageObject message;
  message.targetType = "CmdCtr";
  message.targetAppletID = "ODCS";
  message.isAsync = true;
  message.messageName = "oqvx.localapps.panel.refresh.deployment";
  (void)sendMessage(message);
  return true;
}
