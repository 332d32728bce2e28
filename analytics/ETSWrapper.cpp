#include "analytics/ETSWrapper.h"

namespace {

constexpr char kServiceEventCode[] = "OQVX_SERVICE";
constexpr char kDownloadStart[] = "OQVX_BOOTSTRAP_DL_START";
constexpr char kDownloadEnd[] = "OQVX_BOOTSTRAP_DL_END";
constexpr char kDownloadFatalError[] = "OQVX_BOOTSTRAP_DL_FATAL_ERROR";
constexpr char kInstallStart[] = "OQVX_BOOTSTRAP_INSTALL_START";
constexpr char kInstallEnd[] = "OQVX_BOOTSTRAP_INSTALL_END";
constexpr char kInstallFatalError[] = "OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR";
// The first acceptance's code ends in a blank.
constexpr char kConsentAccepted[] = "DATA_COLLECTION_CONSENT_ACCEPTED ";
constexpr char kConsentAlreadyAccepted[] = "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED";

// The install library's status codes and their names.
const std::map<int, std::string>& KpmStatusNames() {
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

ETSWrapper* g_etsWrapper = nullptr;

}  // namespace

ETSWrapper* ETSWrapper::getInstance() {
  if (g_etsWrapper == nullptr) g_etsWrapper = new ETSWrapper();
  return g_etsWrapper;
}

void ETSWrapper::DestroyInstance() {
  delete g_etsWrapper;
  g_etsWrapper = nullptr;
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType) {
  Params params;
  return sendServiceEvent(eventType, params);
}

bool ETSWrapper::sendServiceEvent(const std::string& eventType, Params& params) {
  params["eventType"] = eventType;
  return createAndSendEvent(kServiceEventCode, params, false);
}

bool ETSWrapper::sendDataCollectionConsentEvent(Params& params, bool alreadyAccepted) {
  sendServiceEvent(alreadyAccepted ? "rez-pii-already-accepted" : "rez-pii-notice-continue",
                   params);
  return createAndSendEvent(alreadyAccepted ? kConsentAlreadyAccepted : kConsentAccepted, params,
                            false);
}

bool ETSWrapper::sendProxyModeEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (proxyModeEventSent_) return true;
    proxyModeEventSent_ = true;
  }
  return sendServiceEvent("rez-proxy-mode");
}

bool ETSWrapper::sendCarouselLoadEvent(bool start) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bool& sent = start ? carouselLoadStartSent_ : carouselLoadEndSent_;
    if (sent) return false;
    sent = true;
  }
  return sendServiceEvent(start ? "rez-carousel-load-start" : "rez-carousel-load-end");
}

void ETSWrapper::setProxyAuthentication(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> hold(mutex_);
  proxyUser_ = user;
  proxyPassword_ = password;
}

void ETSWrapper::getProxyAuthentication(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> hold(mutex_);
  user = proxyUser_;
  password = proxyPassword_;
}

bool ETSWrapper::sendDownloadStartEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    downloadStarted_ = true;
  }
  return createAndSendEvent(kDownloadStart, {}, false);
}

bool ETSWrapper::sendDownloadEndEvent() {
  return sendGuardedEvent(kDownloadEnd, {}, false, downloadStarted_);
}

bool ETSWrapper::sendDownloadFatalErrorEvent(const std::string& errorCode,
                                             const std::string& subErrorCode, bool cancelled) {
  Params params = {{"Error_Code", errorCode}, {"OQVX_ELEVATION_TIME", "0"}};
  if (!subErrorCode.empty() && subErrorCode != KpmStatusNames().at(0))
    params["Error_SubCode"] = subErrorCode;
  // The install helper is launched only once the desktop app is installed.
  params["OQVX_ELEVATION_ACTION"] = "PRE_ELEVATION";
  params["OQVX_TypeCancel"] = cancelled ? "TRUE" : "FALSE";
  return sendGuardedEvent(kDownloadFatalError, params, cancelled, downloadStarted_);
}

bool ETSWrapper::sendBootstrapperStartEvent() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    installStarted_ = true;
  }
  return createAndSendEvent(kInstallStart, {}, false);
}

bool ETSWrapper::sendBootstrapperFinishEvent() {
  return sendGuardedEvent(kInstallEnd, {}, false, installStarted_);
}

bool ETSWrapper::sendBootstrapperErrorEvent(const std::string& errorCode) {
  return sendGuardedEvent(kInstallFatalError, {{"Error_Code", errorCode}}, false, installStarted_);
}

std::string ETSWrapper::kpmStatusName(int code) const {
  const auto found = KpmStatusNames().find(code);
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

std::vector<ETSWrapper::Event> ETSWrapper::queuedEvents() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_;
}

bool ETSWrapper::sendGuardedEvent(const std::string& code, const Params& params, bool synchronous,
                                  const bool& guard) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (guard) queue_.push_back({code, params, synchronous});
  return true;
}

bool ETSWrapper::createAndSendEvent(const std::string& code, const Params& params,
                                    bool synchronous) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.push_back({code, params, synchronous});
  return true;
}
