/*
 * A scripted WorkflowNeighbours for the workflow tests. Most queries return a field of `answers`
 * or another public member, and commands leave a trace the test compares afterwards. The private
 * record template turns commands into "name(arg,...)" strings in `calls`. Analytics events become
 * strings in `analytics`, synced blocks are kept in `packets`, and Apps panel records go to
 * `appsPanelActions`. Some download steps report their failure back through `manager`, so it must
 * be set before a step can reach them. Proxy credentials live in two plain fields that
 * getProxyCredentials reads and setProxyCredentials writes.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/WorkflowNeighbours.h"

namespace testing_support {

// A hand-written double of the workflow's neighbours: answers from `answers`,
// and a record of what the workflow asked of them. Calls of the view, the
// gateway, the clients, the locks and the install steps go to `calls` as
// "name(arguments)"; ZIR events to `analytics` as "zir:<name>" and ingest
// events as "ingest:<guid>|<subcategory>|<type>|<subtype>|<value>".
// Not thread-safe except `terminate`: read the records once the workflow
// thread has ended.
class FakeWorkflowNeighbours : public WorkflowNeighbours {
 public:
  // With the defaults shown, downloads, parsing and the install starts succeed, and the rebless
  // step answers 4.
  struct Answers {
    WorkflowCheckResult locks;
    WorkflowCheckResult installLock;
    WorkflowCheckResult requirements;
    // readRememberedProxyCredentials fills its outputs with the two stored values below only when
    // this is true.
    bool remembered = false;
    std::string rememberedUser = "stored-user";
    std::string rememberedPassword = "stored-secret";
    int network = 0;
    bool appStoreCopy = false;
    // checkSystemCompatibility returns this after filling its outputs; a test sets 2 to get the
    // older-version case.
    int compatibility = 0;
    std::string failureData;
    std::string minimumOSVersion;
    bool signedIn = false;
    bool piiAccepted = true;
    int survey = 0;
    bool gatewayStarts = true;
    // Returned by gatewayChannelUp. startMessageGateway records its call and then returns
    // gatewayStarts.
    bool channelUp = true;
    bool sso = false;
    bool social = false;
    // 0: the download succeeds; else the code it reports (with retry).
    uint32_t applicationsXmlError = 0;
    bool applicationsXmlParses = true;
    int furtherProducts = 0;
    // 0: the install library loads; else the code it reports (with retry).
    uint32_t kpmError = 0;
    // Returned by the matching start calls, each of which records itself first.
    bool installStarts = true;
    bool asyncInstall = false;
    bool productInstallStarts = true;
    // startCoreWorkflow: 0 started.
    int coreWorkflowStart = 0;
    int rebless = 4;
    // Returned by isInstallableFile. runLocationRetry treats 0 as installable, and 6 gives the
    // locked-path error.
    int installable = 0;
  };

  // runFacts returns this by copy and counts each read in factsReads.
  WorkflowRunFacts facts;
  Answers answers;
  OqvApplication application;
  std::string tempFolder = "/nonexistent/extract";
  // The install library's package download: fills the folder, or fails (it
  // then reports its own failure, as the real one does).
  std::function<bool(const std::string& manifestUrl, const std::string& folder)> kpmPackage;
  // Set by the test after the manager is made: the steps that report their
  // own failures report them here.
  WorkflowManager* manager = nullptr;
  // One "name(args)" line per recorded command, in call order.
  std::vector<std::string> calls;
  // Each entry starts with its kind, for example "zir:", "ingest-error:" or "quit".
  std::vector<std::string> analytics;
  // One (packet id, text) pair per sendPacket call. Tests decode `.second` with
  // WorkflowStateBlock::Decode to see the synced block.
  std::vector<std::pair<int, std::string>> packets;
  // Full copies of each Apps panel record, next to the short "sendActionToAppsPanel(action)" line
  // in `calls`.
  std::vector<AppsPanelAction> appsPanelActions;
  std::string standardOutput;
  std::string installResultXml;
  // rememberProxyCredentials writes here under the keys ProxyUsername and ProxyPassword.
  std::map<std::string, std::string> preferences;
  std::string proxyUser;
  std::string proxyPassword;
  bool rememberProxy = false;
  // setTerminate stores true and nothing here resets it, so one terminate stays visible for the
  // rest of the test.
  std::atomic<bool> terminate{false};
  // Every step reads the facts once.
  std::atomic<int> factsReads{0};
  // Counted by acquireInstallLock instead of a line in `calls`.
  int installLockRequests = 0;
  // Times the last-activity time was stamped.
  std::atomic<int> activityStamps{0};

  WorkflowRunFacts runFacts() override {
    ++factsReads;
    return facts;
  }
  bool isTerminating() override { return terminate.load(); }
  void setTerminate() override { terminate.store(true); }
  void stampLastActivity() override { ++activityStamps; }
  // `remember` comes from rememberProxy, so a test can change it independently of the user and
  // password.
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override {
    user = proxyUser;
    password = proxyPassword;
    remember = rememberProxy;
  }
  // Writes the same fields getProxyCredentials reads, so credentials set by the workflow come back
  // on the next read.
  void setProxyCredentials(const std::string& user, const std::string& password) override {
    proxyUser = user;
    proxyPassword = password;
  }
  // Recorded instead of waiting, so tests never sleep.
  void pause(int milliseconds) override { record("pause", milliseconds); }
  void writeStandardOutput(const std::string& text) override { standardOutput += text; }

  void showSpinnerScreen() override { record("showSpinnerScreen"); }
  void showWelcomeScreen(bool elevation, bool sso, bool pii) override {
    record("showWelcomeScreen", elevation, sso, pii);
  }
  void showSurveyScreen(int result) override { record("showSurveyScreen", result); }
  void showPiiScreen() override { record("showPiiScreen"); }
  void showMainScreen() override { record("showMainScreen"); }
  void showProxyAlert() override { record("showProxyAlert"); }
  // All five arguments are recorded in order, with showIcon as 1 or 0, e.g.
  // "showPathErrorAlert(T,M,/Volumes/X,0,param)".
  void showPathErrorAlert(const std::string& titleId, const std::string& messageId,
                          const std::string& location, bool showIcon,
                          const std::string& errorParam) override {
    record("showPathErrorAlert", titleId, messageId, location, showIcon, errorParam);
  }
  void showErrorAlert(const std::string& errorType, int buttonKind, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd) override {
    record("showErrorAlert", errorType, buttonKind, errorCode, errorParam, errorTitle, moreInfoLink,
           appendParamsAtEnd);
  }
  void showCompatibilityErrorAlert(const std::string& data) override {
    record("showCompatibilityErrorAlert", data);
  }
  void showQuitConfirmation() override { record("showQuitConfirmation"); }
  void showQuittingScreen() override { record("showQuittingScreen"); }
  void showLaunchingProductScreen() override { record("showLaunchingProductScreen"); }
  void updateOQVProgress(int progress, bool cancel) override {
    record("updateOQVProgress", progress, cancel);
  }
  void updateOQVInstallWeightage(const std::string& size, int weightage) override {
    record("updateOQVInstallWeightage", size, weightage);
  }
  void updateProductProgress(int progress) override { record("updateProductProgress", progress); }
  // Enabled prints as 1 and disabled as 0; the view-action rows match
  // "updateCancelButtonState(1)".
  void updateCancelButtonState(bool enabled) override {
    record("updateCancelButtonState", enabled);
  }
  void startSignInView() override { record("startSignInView"); }
  void setViewProxyCredentials(const std::string& user, const std::string& password) override {
    record("setViewProxyCredentials", user, password);
  }
  bool signedInWithSso() override { return answers.sso; }
  bool signedInWithSocialProvider() override { return answers.social; }
  void hideWindow() override { record("hideWindow"); }
  void quitView() override { record("quitView"); }

  bool gatewayChannelUp() override { return answers.channelUp; }
  bool startMessageGateway() override {
    record("startMessageGateway");
    return answers.gatewayStarts;
  }
  void sendInitData() override { record("sendInitData"); }
  void sendProxyData() override { record("sendProxyData"); }
  void sendValueToOtherProcess(const std::string& value) override {
    record("sendValueToOtherProcess", value);
  }
  // Stores the raw text with no record line, so packets never appear in `calls`.
  void sendPacket(int packetId, const std::string& text) override {
    packets.emplace_back(packetId, text);
  }

  void startNetworkCheck() override { record("startNetworkCheck"); }
  int waitForNetworkCheck() override { return answers.network; }
  void setSignInProxyCredentials(const std::string& user, const std::string& password) override {
    record("setSignInProxyCredentials", user, password);
  }
  bool hasDefaultSignedInUser() override { return answers.signedIn; }
  void initWithDeviceToken() override { record("initWithDeviceToken"); }
  void storeDeviceToken() override { record("storeDeviceToken"); }
  std::string signedInAccountId() override { return "account-1"; }
  void prepareSurvey() override { record("prepareSurvey"); }
  int fetchSurvey() override {
    record("fetchSurvey");
    return answers.survey;
  }
  void submitSurvey() override { record("submitSurvey"); }
  void sendSurveyLoadBeacon() override { record("sendSurveyLoadBeacon"); }
  void prepareWebSso() override { record("prepareWebSso"); }

  // Returns false and leaves user and password untouched unless `remembered` is set.
  bool readRememberedProxyCredentials(std::string& user, std::string& password) override {
    if (!answers.remembered) return false;
    user = answers.rememberedUser;
    password = answers.rememberedPassword;
    return true;
  }
  bool rememberProxyCredentials(const std::string& user, const std::string& password) override {
    preferences["ProxyUsername"] = user;
    preferences["ProxyPassword"] = password;
    return true;
  }

  // A marker becomes "zir:" plus the marker, e.g. "zir:rez-install-previous-version".
  void zirEvent(const std::string& marker) override { analytics.push_back("zir:" + marker); }
  // The params map is a copy, so adding eventType leaves the caller's map alone. Join then lists
  // all keys in sorted order, eventType among them.
  void zirEventWithParams(const std::string& name,
                          std::map<std::string, std::string> params) override {
    params["eventType"] = name;
    analytics.push_back("zir:" + name + Join(params));
  }
  void ingestEvent(const std::string& guid, const std::string& subcategory, const std::string& type,
                   const std::string& subtype, const std::string& value,
                   const std::map<std::string, std::string>& extra) override {
    analytics.push_back("ingest:" + guid + "|" + subcategory + "|" + type + "|" + subtype + "|" +
                        value + Join(extra));
  }
  // The description and sub-code are written only when either is set.
  // "download|KPM_STATUS_SUCCESS|0" appears because the description is non-empty; an empty
  // description with sub-code 0 leaves both out.
  void ingestErrorEvent(const std::string& guid, const std::string& subcategory,
                        const std::string& subtype, int errorCode, const std::string& errorType,
                        const std::string& errorDesc, int subErrorCode,
                        const std::map<std::string, std::string>& extra) override {
    std::string details;
    if (!errorDesc.empty() || subErrorCode != 0)
      details = "|" + errorDesc + "|" + std::to_string(subErrorCode);
    analytics.push_back("ingest-error:" + guid + "|" + subcategory + "|" + subtype + "|" +
                        std::to_string(errorCode) + "|" + errorType + details + Join(extra));
  }
  void zirDownloadStart() override { analytics.push_back("zir:OQVX_BOOTSTRAP_DL_START"); }
  // The end and fatal-error events carry the record's completed percent through Percent.
  void zirDownloadEnd(const InstallProgressRecord& record) override {
    analytics.push_back("zir:OQVX_BOOTSTRAP_DL_END|" + Percent(record));
  }
  void zirDownloadFatalError(const std::string& name, const std::string& subName, bool cancelled,
                             const InstallProgressRecord& record) override {
    analytics.push_back("zir:OQVX_BOOTSTRAP_DL_FATAL_ERROR|" + name + "|" + subName + "|" +
                        Text(cancelled) + "|" + Percent(record));
  }
  void zirInstallStart() override { analytics.push_back("zir:OQVX_BOOTSTRAP_INSTALL_START"); }
  void zirInstallFinish() override { analytics.push_back("zir:OQVX_BOOTSTRAP_INSTALL_END"); }
  void zirInstallError(const std::string& name) override {
    analytics.push_back("zir:OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR|" + name);
  }
  void setInstallResultXml(const std::string& text) override { installResultXml = text; }
  // A fixed name, which shows up as the subcategory of the ingest error events.
  std::string installTypeName() override { return "QVI Install"; }
  void setAnalyticsProxyAuthentication(const std::string& user,
                                       const std::string& password) override {
    record("setAnalyticsProxyAuthentication", user, password);
  }
  // The quit events are recorded as a single "quit" entry.
  void sendQuitEvents() override { analytics.push_back("quit"); }
  void sendDataCollectionConsentEvent(const std::map<std::string, std::string>& params,
                                      bool accepted) override {
    analytics.push_back("pii-consent:" + std::to_string(accepted) + Join(params));
  }
  void sendDownloadRetryEvent(const std::string& errorName) override {
    analytics.push_back("zir-download-retry:" + errorName);
  }
  void sendCarouselLoadStart() override { analytics.push_back("zir:rez-carousel-load-start"); }

  WorkflowCheckResult acquireLocks() override {
    record("acquireLocks");
    return answers.locks;
  }
  // Not recorded among the calls: asked before every administrator state.
  WorkflowCheckResult acquireInstallLock() override {
    ++installLockRequests;
    return answers.installLock;
  }
  WorkflowCheckResult checkGeneralSystemRequirements() override {
    record("checkGeneralSystemRequirements");
    return answers.requirements;
  }
  void releaseLocks(bool keep) override { record("releaseLocks", keep); }
  // Always grants the lock.
  bool acquireOqvInstallLock() override {
    record("acquireOqvInstallLock");
    return true;
  }

  void fetchHardwareSummary() override { record("fetchHardwareSummary"); }
  void startProductsDataFetch(const std::string& sapCode) override {
    record("startProductsDataFetch", sapCode);
  }
  // The path is written only when `appStoreCopy` is true.
  bool checkAppStoreCopy(std::string& path) override {
    if (answers.appStoreCopy) path = "/Applications/Product.app";
    return answers.appStoreCopy;
  }
  // Each call records itself, fills both parameter maps with an OS version and returns
  // answers.compatibility.
  int checkSystemCompatibility(std::string& failureData, std::string& minimumOSVersion,
                               std::map<std::string, std::string>& zirParams,
                               std::map<std::string, std::string>& ingestParams) override {
    record("checkSystemCompatibility");
    failureData = answers.failureData;
    minimumOSVersion = answers.minimumOSVersion;
    zirParams["osVersion"] = "10.15.7";
    ingestParams["qvi.os_version"] = "10.15.7";
    return answers.compatibility;
  }
  bool isPIINoticeAccepted() override { return answers.piiAccepted; }
  void savePIINoticeAcceptance(bool piiNotice) override {
    record("savePIINoticeAcceptance", piiNotice);
  }
  bool startProductsDataThread() override {
    record("startProductsDataThread");
    return true;
  }
  void fetchFeaturesData() override { record("fetchFeaturesData"); }
  int parseProductsXml() override { return answers.furtherProducts; }
  // With a non-zero applicationsXmlError, it reports that code as retryable through `manager` and
  // returns false without filling `path`.
  bool downloadApplicationsXml(std::string& path) override {
    record("downloadApplicationsXml");
    if (answers.applicationsXmlError != 0) {
      manager->onInstallFailed(answers.applicationsXmlError, true);
      return false;
    }
    path = "/tmp/extract/applications.xml";
    return true;
  }
  bool parseApplicationsXml(const std::string&, std::string& version, std::string& size) override {
    if (!answers.applicationsXmlParses) return false;
    version = "6.0.0.1";
    size = "123456";
    return true;
  }
  OqvApplication applicationsDescription() override { return application; }
  std::string tempExtractionPath() override { return tempFolder; }
  // Succeeds only when kpmPackage is set and returns true; otherwise it reports error 201 with
  // retry through `manager`.
  bool downloadKPMPackage(const std::string& url, const std::string& folder) override {
    record("downloadKPMPackage", url);
    if (kpmPackage && kpmPackage(url, folder)) return true;
    manager->onInstallFailed(201, true);
    return false;
  }
  // Follows the same pattern as downloadApplicationsXml, with kpmError as the reported code.
  bool downloadAndLoadKPM() override {
    record("downloadAndLoadKPM");
    if (answers.kpmError != 0) {
      manager->onInstallFailed(answers.kpmError, true);
      return false;
    }
    return true;
  }
  bool startInstallWorkflow() override {
    record("startInstallWorkflow");
    return answers.installStarts;
  }
  bool isAsyncInstallSupported() override { return answers.asyncInstall; }
  bool launchInstallHelper(const std::string& pipe) override {
    record("launchInstallHelper", pipe);
    return true;
  }
  bool handshakeInstallHelper(const std::string& pipe) override {
    record("handshakeInstallHelper", pipe);
    return true;
  }
  void installAsyncProducts() override { record("installAsyncProducts"); }
  // Records the call and returns answers.rebless, which is 4 unless a test changes it.
  int reBlessHelperTool() override {
    record("reBlessHelperTool");
    return answers.rebless;
  }
  bool startProductInstallWorkflow() override {
    record("startProductInstallWorkflow");
    return answers.productInstallStarts;
  }
  void waitForProductInstallThread() override { record("waitForProductInstallThread"); }
  int startCoreWorkflow() override {
    record("startCoreWorkflow");
    return answers.coreWorkflowStart;
  }
  void stopCoreWorkflow() override { record("stopCoreWorkflow"); }
  // Keeps the full record and also logs just its action string in `calls`.
  void sendActionToAppsPanel(const AppsPanelAction& action) override {
    appsPanelActions.push_back(action);
    record("sendActionToAppsPanel", action.action);
  }
  // The location is recorded, so a row can see whether the check ran at all; an empty install
  // location never reaches it.
  int isInstallableFile(const std::string& location) override {
    record("isInstallableFile", location);
    return answers.installable;
  }
  void refreshDeployment() override { record("refreshDeployment"); }
  int finalizeCore() override {
    record("finalizeCore");
    return 0;
  }
  void launchExperienceProcess() override { record("launchExperienceProcess"); }
  void launchProduct() override { record("launchProduct"); }
  void launchDesktopApp(bool hide, bool reinit) override {
    record("launchDesktopApp", hide, reinit);
  }
  void hideDockIcon() override { record("hideDockIcon"); }
  void loadOQVLaunchAgent() override { record("loadOQVLaunchAgent"); }
  void launchAppViaOpen(const std::string& path) override { record("launchAppViaOpen", path); }
  void startCleanupCopy() override { record("startCleanupCopy"); }

 private:
  // Turn each recorded argument into text: strings as they are, bools as "1" or "0", and ints in
  // decimal.
  static std::string Text(const std::string& value) { return value; }
  static std::string Text(const char* value) { return value; }
  static std::string Text(bool value) { return value ? "1" : "0"; }
  static std::string Text(int value) { return std::to_string(value); }
  // The download record's completed percentage, whole.
  static std::string Percent(const InstallProgressRecord& record) {
    return std::to_string(static_cast<int>(record.completedPercent));
  }

  // Builds "name(a,b,c)" from the Text forms, with no spaces. Only the push onto `calls` is under
  // the lock.
  template <typename... Args>
  void record(const char* name, const Args&... args) {
    const std::vector<std::string> parts{Text(args)...};
    std::string line = std::string(name) + "(";
    // The comma goes before every part but the first, so there is no trailing comma, and a call
    // with no arguments prints "name()".
    for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : ",") + parts[i];
    // The install threads call in beside the workflow thread.
    std::lock_guard<std::mutex> hold(callsLock_);
    calls.push_back(line + ")");
  }
  std::mutex callsLock_;

  // Each field becomes " name=value" in the map's key order; an empty map adds nothing.
  static std::string Join(const std::map<std::string, std::string>& fields) {
    std::string text;
    for (const auto& [name, value] : fields) text += " " + name + "=" + value;
    return text;
  }
};

}  // namespace testing_support
