/*
 * Gives the installer one process-wide object that turns its workflow steps into ZIR events
 * through the ets C functions. The constructor initialises the pipeline for production, registers
 * one client-app descriptor, and reads the OS version and bitness. The destructor gives queued
 * events time to go out, then shuts the pipeline down. Each send method builds its parameters and
 * most check flags set by earlier steps under mutex_. All of them then go through
 * createAndSendEvent, which creates the event, adds the common, caller and download parameters,
 * records it in a bounded recent list, and sends it queued or synchronously.
 */
#include "analytics/ETSWrapper.h"

#include <utility>

#include "analytics/AnalyticsNeighbours.h"
#include "analytics/ETSInterface.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/BuildVersion.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kComponent[] = "ETSWrapper";
constexpr char kServiceEventCode[] = "OQVX_SERVICE";
constexpr char kDownloadStart[] = "OQVX_BOOTSTRAP_DL_START";
constexpr char kDownloadEnd[] = "OQVX_BOOTSTRAP_DL_END";
constexpr char kDownloadRetry[] = "OQVX_BOOTSTRAP_DL_RETRY";
constexpr char kDownloadFatalError[] = "OQVX_BOOTSTRAP_DL_FATAL_ERROR";
constexpr char kInstallStart[] = "OQVX_BOOTSTRAP_INSTALL_START";
constexpr char kInstallEnd[] = "OQVX_BOOTSTRAP_INSTALL_END";
constexpr char kInstallFatalError[] = "OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR";
// The first acceptance's code ends in a blank.
constexpr char kConsentAccepted[] = "DATA_COLLECTION_CONSENT_ACCEPTED ";
constexpr char kConsentAlreadyAccepted[] = "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED";
constexpr char kSubCode[] = "NULL_SUB_CODE";
constexpr char kClientAppName[] = "oqvx_client";
constexpr char kEtsPrefix[] = "oqvx";
// The pipeline gets this long at shut-down to send what is still queued.
constexpr unsigned int kDrainSeconds = 20;
// Arguments to workflowIdOfFile, used when the run facts carry no workflow id.
constexpr int kBootstrapWorkflowIdFile = 1;
constexpr int kInstallerWorkflowIdFile = 2;
// Only quits from this screen report minutes left and progress.
constexpr uint32_t kMainScreen = 13;

// The install library's status codes and their names.
const std::map<int, std::string>& KpmStatusNames() {
  // Built once on first use; kpmStatusName falls back to the decimal text for codes not listed
  // here.
  static const std::map<int, std::string> names = {
      {0, "KPM_STATUS_SUCCESS"},
      {1, "KPM_STATUS_ERROR"},
      {2, "KPM_STATUS_INVALID_LIBRARY_REF"},
      {3, "KPM_STATUS_INVALID_ARGUMENTS"},
      {5, "KPM_STATUS_PACKAGE_NOT_INSTALLED"},
      {21, "KPM_STATUS_INCOMPATIBLE_OS"},
      {22, "KPM_STATUS_CASE_SENSITIVE_VOLUME"},
      {23, "KPM_STATUS_INSUFFICIENT_FREE_DISK_SPACE"},
      {24, "KPM_STATUS_NO_ADMIN_PRIVILEGE"},
      {41, "KPM_STATUS_FILE_NOT_FOUND"},
      {42, "KPM_STATUS_FILE_CORRUPTED"},
      {43, "KPM_STATUS_FILE_COPY_ERROR"},
      {44, "KPM_STATUS_FILE_CREATE_ERROR"},
      {45, "KPM_STATUS_FILE_DELETE_ERROR"},
      {46, "KPM_STATUS_FILE_EXTRACTION_ERROR"},
      {47, "KPM_STATUS_FILE_SET_PERMISSIONS_ERROR"},
      {48, "KPM_STATUS_FILE_CORRUPTED_APPLICATION_XML"},
      {49, "KPM_STATUS_FILE_CORRUPTED_KPMX"},
      {50, "KPM_STATUS_FAILED_TO_BACKUP"},
      {63, "KPM_STATUS_DATABASE_CLOSE_ERROR"},
      {62, "KPM_STATUS_DATABASE_INIT_ERROR"},
      {64, "KPM_STATUS_DATABASE_DELETE_ERROR"},
      {65, "KPM_STATUS_INVALID_RELATIONSHIP_TYPE"},
      {66, "KPM_STATUS_INVALID_APPLET_TYPE"},
      {81, "KPM_STATUS_ORAVO_INSTALLER_RUNNING"},
      {82, "KPM_STATUS_TXP_RUNNING"},
      {83, "KPM_STATUS_TXP_CLOSE_ERROR"},
      {84, "KPM_STATUS_NOTIFIER_RUNNING"},
      {85, "KPM_STATUS_NOTIFIER_CLOSE_ERROR"},
      {86, "KPM_STATUS_OQV_RUNNING"},
      {87, "KPM_STATUS_MSI_INSTALLER_RUNNING"},
      {88, "KPM_STATUS_TXPDETECTPLUGIN_LOADED"},
      {89, "KPM_STATUS_OQV_FAILED_TO_QUIT"},
      {101, "KPM_STATUS_UNINSTALL_FAILED"},
      {102, "KPM_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
      {201, "KPM_STATUS_DOWNLOAD_ERROR"},
      {202, "KPM_STATUS_DOWNLOAD_EXTRACTION_ERROR"},
      {203, "KPM_STATUS_DOWNLOAD_SIGN_CHECK_ERROR"},
      {204, "KPM_STATUS_DOWNLOAD_FILE_HANDLING_ERROR"},
      {205, "KPM_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
      {206, "KPM_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE"},
      {207, "KPM_STATUS_DOWNLOAD_SERVER_UNRESPONSIVE"},
      {208, "KPM_STATUS_DOWNLOAD_OUTPUT_DISK_FULL"},
      {209, "KPM_STATUS_DOWNLOAD_WRITE_PERMISSION"},
      {210, "KPM_STATUS_DOWNLOAD_HTTP_BYTE_RANGE_NOT_SUPPORTED"},
      {211, "KPM_STATUS_DOWNLOAD_INVALID_CONFIGURATION"},
      {212, "KPM_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED"},
      {213, "KPM_STATUS_DOWNLOAD_HTTP_INVALID_URL"},
      {214, "KPM_STATUS_DOWNLOAD_DATA_VALIDATION_ERROR"},
      {215, "KPM_STATUS_DOWNLOAD_CANCELED"},
      {71, "KPM_STATUS_REZ_RUNNING_FROM_NETWORK_PATH"},
      {72, "KPM_STATUS_KPM_VALIDATION_FAILURE"},
      {73, "KPM_STATUS_QV_HELPER_VALIDATION_FAILURE"},
  };
  return names;
}

// Created by the first getInstance and cleared by DestroyInstance, so a later getInstance builds a
// new wrapper and registers a new descriptor.
ETSWrapper* g_etsWrapper = nullptr;

// `value` truncated toward zero, as decimal text; a value beyond the 32-bit
// range (or not a number) is clamped to it (0 for not a number).
std::string TruncatedText(double value) {
  // NaN is the only value not equal to itself, so it gives "0". The bounds are checked before the
  // cast, which would be undefined outside the int32_t range. For example, 99.7 gives "99", -1.5
  // gives "-1" and 3e9 gives "2147483647".
  if (!(value == value)) return "0";
  if (value >= 2147483647.0) return "2147483647";
  if (value <= -2147483648.0) return "-2147483648";
  return std::to_string(static_cast<int32_t>(value));
}

// The pipeline's result is dropped, so a refused property is simply missing from the event.
void SetProperty(const char* guid, const std::string& name, const std::string& value) {
  (void)etsSetEventProperty(guid, name.c_str(), value.c_str());
}

}  // namespace

ETSWrapper* ETSWrapper::getInstance() {
  if (g_etsWrapper == nullptr) g_etsWrapper = new ETSWrapper();
  return g_etsWrapper;
}

void ETSWrapper::DestroyInstance() {
  delete g_etsWrapper;
  g_etsWrapper = nullptr;
}

// The pipeline's results are ignored. Without a host no sender thread starts, and createCAD writes
// cadId_ only on success, which createAndSendEvent checks for null.
ETSWrapper::ETSWrapper() {
  (void)etsInit(AnalyticsNeighbours::Current().applicationLogger(), ETS_ENVIRONMENT_PRODUCTION,
                nullptr, nullptr);
  (void)etsCreateCAD(&cadId_, kClientAppName, kInstallerVersion, kEtsPrefix);
  KIVOUtils::OSUtils::OSVersion os;
  (void)KIVOUtils::OSUtils::GetCurrentOSVersion(os);
  // Joined as major.minor.patch, so 14.2.1 gives "14.2.1".
  osVersion_ =
      std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch);
  KIVOUtils::OSUtils::OSBitness bitness = 0;
  // If the query fails, osBitness_ keeps its initial value, and that text is still sent as OSBit
  // and OQVX_OSBitness.
  if (KIVOUtils::OSUtils::GetCurrentOSBitness(bitness)) osBitness_ = std::to_string(bitness);
}

ETSWrapper::~ETSWrapper() {
  // Queued events get up to kDrainSeconds to go out; whatever is left is dropped before the
  // shut-down.
  etsDiscardAllQueuedEventsAfterTimeout(kDrainSeconds);
  etsShutDown();
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType) {
  Params params;
  return sendServiceEvent(eventType, params);
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType, Params& params) {
  // eventType is written into the caller's map and stays there after the call.
  params["eventType"] = eventType;
  return createAndSendEvent(kServiceEventCode, params, nullptr, false);
}

bool ETSWrapper::sendDataCollectionConsentEvent(Params& params, bool alreadyAccepted) {
  // One consent sends two events: first a service event with the eventType, then the consent event
  // itself, which carries the same params, eventType included. The first send's result is not
  // returned.
  sendServiceEvent(alreadyAccepted ? "rez-pii-already-accepted" : "rez-pii-notice-continue",
                   params);
  return createAndSendEvent(alreadyAccepted ? kConsentAlreadyAccepted : kConsentAccepted, params,
                            nullptr, false);
}

bool ETSWrapper::sendProxyModeEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only the first call sends; later calls return true without sending.
    if (proxyModeEventSent_) return true;
    proxyModeEventSent_ = true;
  }
  LogComponent(kivo::TRACE, kComponent, "", "%s",
               "Sending proxy ZIR event : eventType : rez-proxy-mode");
  return sendServiceEvent("rez-proxy-mode");
}

bool ETSWrapper::sendCarouselLoadEvent(bool start) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bool& sent = start ? carouselLoadStartSent_ : carouselLoadEndSent_;
    // Start and end are each sent once. A repeat returns false, unlike sendProxyModeEvent, which
    // returns true.
    if (sent) return false;
    sent = true;
  }
  return sendServiceEvent(start ? "rez-carousel-load-start" : "rez-carousel-load-end");
}

bool ETSWrapper::sendQuitEvent(const WorkflowQuitFacts& facts) {
  Params params;
  // Minutes left and progress are sent only for a quit from kMainScreen; the error texts are sent
  // only when non-empty.
  if (facts.screen == kMainScreen) {
    params["minutes-left-min"] = std::to_string(facts.minutesLeftMin);
    params["minutes-left-max"] = std::to_string(facts.minutesLeftMax);
    params["progress-while-quit"] = std::to_string(facts.progress);
  }
  if (!facts.errorText.empty()) params["error-code-while-quit"] = facts.errorText;
  if (!facts.subErrorText.empty()) params["sub-error-code-while-quit"] = facts.subErrorText;
  params["screen-while-quit"] = facts.screenName;
  params["screen-time-elapsed"] = std::to_string(facts.screenSecondsElapsed);
  params["current-workflow-state"] = facts.stateName;
  return sendServiceEvent("rez-quit-clicked", params);
}

void ETSWrapper::setProxyAuthentication(const std::string& user, const std::string& password) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // getProxyAuthentication returns these stored copies. The pipeline gets the same values, and
    // its result is ignored.
    proxyUser_ = user;
    proxyPassword_ = password;
  }
  (void)etsSetProxyAuthentication(user.c_str(), password.c_str());
}

void ETSWrapper::getProxyAuthentication(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> hold(mutex_);
  user = proxyUser_;
  password = proxyPassword_;
}

bool ETSWrapper::sendDownloadStartEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set before the send, so that the end, retry and fatal-error events that check this flag can
    // go out.
    downloadStarted_ = true;
  }
  return createAndSendEvent(kDownloadStart, {}, nullptr, false);
}

bool ETSWrapper::sendDownloadEndEvent(const InstallProgressRecord* record) {
  // Sent only after sendDownloadStartEvent; otherwise it returns true without sending. A record,
  // when given, adds the download figures.
  return sendGuardedEvent(kDownloadEnd, {}, record, false, downloadStarted_);
}

bool ETSWrapper::sendDownloadRetryEvent(const std::string& errorCode) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Retries are reported only between download start and install start; outside that window the
    // call returns true and sends nothing.
    if (!downloadStarted_ || installStarted_) return true;
  }
  return createAndSendEvent(kDownloadRetry, {{"Error_Code", errorCode}}, nullptr, false);
}

bool ETSWrapper::sendDownloadFatalErrorEvent(const std::string& errorCode,
                                             const std::string& subErrorCode, bool cancelled,
                                             const InstallProgressRecord* record) {
  Params params = {{"Error_Code", errorCode}, {"OQVX_ELEVATION_TIME", "0"}};
  // Error_SubCode is left out when empty or when equal to "KPM_STATUS_SUCCESS", the name of status
  // 0.
  if (!subErrorCode.empty() && subErrorCode != kpmStatusName(0))
    params["Error_SubCode"] = subErrorCode;
  params["OQVX_ELEVATION_ACTION"] =
      AnalyticsNeighbours::Current().installHelperLaunched() ? "YES" : "PRE_ELEVATION";
  params["OQVX_TypeCancel"] = cancelled ? "TRUE" : "FALSE";
  // A cancelled download's event is sent synchronously; the others are queued.
  return sendGuardedEvent(kDownloadFatalError, params, record, cancelled, downloadStarted_);
}

bool ETSWrapper::sendBootstrapperStartEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Enables the install end and install fatal-error events, which check this flag.
    installStarted_ = true;
  }
  return createAndSendEvent(kInstallStart, {}, nullptr, false);
}

bool ETSWrapper::sendBootstrapperFinishEvent() {
  return sendGuardedEvent(kInstallEnd, {}, nullptr, false, installStarted_);
}

bool ETSWrapper::sendBootstrapperErrorEvent(const std::string& errorCode) {
  return sendGuardedEvent(kInstallFatalError, {{"Error_Code", errorCode}}, nullptr, false,
                          installStarted_);
}

std::string ETSWrapper::kpmStatusName(int code) const {
  const auto found = KpmStatusNames().find(code);
  // For example, 24 gives "KPM_STATUS_NO_ADMIN_PRIVILEGE", while the unlisted 7 gives "7".
  return found == KpmStatusNames().end() ? std::to_string(code) : found->second;
}

std::string ETSWrapper::getInstallResultXml() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return installResultXml_;
}

void ETSWrapper::setInstallResultXml(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  installResultXml_ = text;
}

std::string ETSWrapper::getInstallMode() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return installMode_;
}

void ETSWrapper::setInstallMode(const std::string& mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  installMode_ = mode;
}

std::string ETSWrapper::getVersionOnMachine() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return versionOnMachine_;
}

void ETSWrapper::setVersionOnMachine(const std::string& version) {
  std::lock_guard<std::mutex> hold(mutex_);
  versionOnMachine_ = version;
}

std::string ETSWrapper::getUserGuid() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return userGuid_;
}

void ETSWrapper::setUserGuid(const std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  userGuid_ = value;
}

std::string ETSWrapper::getCountryCode() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return countryCode_;
}

void ETSWrapper::setCountryCode(const std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  countryCode_ = value;
}

std::vector<ETSWrapper::Event> ETSWrapper::recentEvents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // A copy taken under the lock, oldest event first.
  return std::vector<Event>(recent_.begin(), recent_.end());
}

// guard is a reference read under mutex_, because the flags passed in are written under the same
// lock. A false flag returns true without sending.
bool ETSWrapper::sendGuardedEvent(const std::string& code, const Params& params,
                                  const InstallProgressRecord* record, bool synchronous,
                                  const bool& guard) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!guard) return true;
  }
  return createAndSendEvent(code, params, record, synchronous);
}

bool ETSWrapper::createAndSendEvent(const std::string& code, const Params& params,
                                    const InstallProgressRecord* record, bool synchronous) {
  std::string userGuid = getUserGuid();
  // A user GUID set through setUserGuid wins; otherwise the session's user id is used.
  if (userGuid.empty()) userGuid = AnalyticsNeighbours::Current().sessionFacts().userId;
  // A failed creation leaves no GUID: nothing is set or sent for the event.
  const char* guid = nullptr;
  // guid is also checked for null, so a creation that reports success without a GUID counts as a
  // failure. The method returns true whether or not the event is sent.
  if (etsCreateEvent(&guid, code.c_str(), kSubCode, userGuid.c_str(), nullptr, nullptr, nullptr) !=
          0 ||
      guid == nullptr) {
    LogComponent(kivo::WARN, kComponent, "", "Failed to create the ZIR event %s", code.c_str());
    return true;
  }
  // Properties are set in this order: the common ones first, then the caller's params, then the
  // download figures.
  addCommonParams(code, guid);
  for (const auto& [name, value] : params) SetProperty(guid, name, value);
  addDownloadParams(code, record, guid);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    recent_.push_back({code, params, synchronous});
    // Keeps at most kRecentEvents entries by dropping the oldest.
    if (recent_.size() > kRecentEvents) recent_.pop_front();
  }
  (void)etsSendEvent(cadId_ != nullptr ? cadId_ : "", guid,
                     synchronous ? EVENT_SEND_SYNCHRONOUS : EVENT_SEND_QUEUED);
  return true;
}

void ETSWrapper::addCommonParams(const std::string& code, const char* guid) {
  AnalyticsNeighbours& neighbours = AnalyticsNeighbours::Current();
  const AnalyticsNeighbours::RunFacts run = neighbours.runFacts();
  const AnalyticsNeighbours::SessionFacts session = neighbours.sessionFacts();
  std::string installMode, versionOnMachine, countryCode;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The session's country code is copied in once, when none was set, and then kept for later
    // events.
    if (countryCode_.empty()) countryCode_ = session.countryCode;
    installMode = installMode_;
    versionOnMachine = versionOnMachine_;
    // Copies are taken under the lock; the properties themselves are set outside it.
    countryCode = countryCode_;
  }
  SetProperty(guid, "OS", "mac");
  if (!run.sapCode.empty()) SetProperty(guid, "Product_ID", run.sapCode);
  SetProperty(guid, "OQVX_Install_Mode", installMode);
  SetProperty(guid, "OQVX_REZ_Version", kInstallerVersion);
  if (!session.desktopAppVersion.empty())
    SetProperty(guid, "OQVX_Version_Downloading", session.desktopAppVersion);
  if (!versionOnMachine.empty()) SetProperty(guid, "OQVX_Version_On_Machine", versionOnMachine);
  SetProperty(guid, "OSBit", osBitness_);
  SetProperty(guid, "OQVX_OSBitness", osBitness_);
  SetProperty(guid, "rezSessionID", session.sessionGuid);
  SetProperty(guid, "webContext", run.webContext);
  SetProperty(guid, "source", "DIZ");
  if (!countryCode.empty()) SetProperty(guid, "countryCode", countryCode);
  // Each workflow id comes from the run facts, or from its workflow-id file when the run facts
  // have none.
  SetProperty(guid, "rezWorkflowID",
              !run.workflowId.empty() ? run.workflowId
                                      : neighbours.workflowIdOfFile(kBootstrapWorkflowIdFile));
  SetProperty(guid, "rezInstallerWorkflowID",
              !run.installerWorkflowId.empty()
                  ? run.installerWorkflowId
                  : neighbours.workflowIdOfFile(kInstallerWorkflowIdFile));
  if (!session.orgIds.empty()) SetProperty(guid, "Organization_IDs", session.orgIds);
  // Only install end and install fatal-error events carry the install result parameters. A missing
  // or unparsable text adds nothing.
  if (code == kInstallFatalError || code == kInstallEnd) (void)addInstallResultParams(guid);
  SetProperty(guid, "OSVersion", osVersion_);
  SetProperty(guid, "OS_Lang", run.locale);
  SetProperty(guid, "vorWorkflow", session.vorWorkflow);
}

bool ETSWrapper::addInstallResultParams(const char* guid) {
  const std::string text = getInstallResultXml();
  if (text.empty()) return false;
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(text)) return false;
  int count = 0;
  // Each matching param node gives one property: its name attribute and the value under the key
  // "param" in the node's map. Either one, if missing, is sent as an empty text.
  void* nodes = document.getNodeListForXQuery("//install_result/ets_params/param", &count);
  for (int i = 0; nodes != nullptr && i < count; ++i) {
    void* node = document.getNodeAtIndexFromNodeList(nodes, i);
    const auto attributes = document.getAttrsMapOfNode(node);
    const auto name = attributes.find("name");
    const auto element = document.getMapOfNode(node);
    const auto value = element.find("param");
    SetProperty(guid, name != attributes.end() ? name->second : "",
                value != element.end() ? value->second : "");
  }
  return true;
}

void ETSWrapper::addDownloadParams(const std::string& code, const InstallProgressRecord* record,
                                   const char* guid) {
  // Download figures go only on download end and download fatal-error events, and only when a
  // record is given.
  if (record == nullptr || (code != kDownloadEnd && code != kDownloadFatalError)) return;
  SetProperty(guid, "OQVX_DL_Complete_BefCancel", TruncatedText(record->completedPercent));
  SetProperty(guid, "OQVX_Install_Upgrade_BtnClickTime", std::to_string(record->buttonClickTime));
  // Multiplied by 8 to turn bytes into bits per second: 1500.9 bytes per second gives 12007.2 and
  // the text "12007".
  SetProperty(guid, "KIVO_DownloadRate", TruncatedText(record->bytesPerSecond * 8.0));
  SetProperty(guid, "Error_Subcode_Download_Detail", record->errorSubcodeDetail);
}
