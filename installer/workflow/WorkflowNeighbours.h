#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "analytics/InstallProgressRecord.h"
#include "app/workflow/OqvApplication.h"
#include "app/workflow/WorkflowCheckResult.h"

// What the workflow knows of its run, fixed before the workflow thread starts.
struct WorkflowRunFacts {
  bool silent = false;
  bool administrator = false;
  bool elevatedChild = false;
  bool testWorkflow = false;
  bool uvrMode = false;
  // The "sapCode" names the desktop app or the setup utility.
  bool hubApp = false;
  // The "sapCode" is "QLMT".
  bool siblingProduct = false;
  // 0 the disk image, 1 ESD, 5 OEM-ESD.
  int32_t installSource = 0;
  std::string sapCode;
  // The launch configuration's "productName".
  std::string productName;
  // The test switch "gswb8": the "Elevation+SSO+PII" welcome variant, which
  // is also the analytics name of its events in place of "SSO" and "RIVO".
  bool elevationSsoPiiSwitch = false;
  bool surveyEnabled = false;
  bool piiEnabled = false;
  std::string userGuid;
  std::string locale;
  std::string installHelperPipeName;
  std::string installHelper2PipeName;
  // The command line's "sourcePath": where a local package copy lies.
  std::string sourcePath;
};

// A product-installation action for the Apps panel: "retry" or "cancel",
// with the proxy credentials and the install location when they apply.
struct AppsPanelAction {
  std::string action;
  std::string proxyUser;
  std::string proxyPassword;
  std::string installLocation;
};

// Everything the workflow manager calls outside itself: the application
// context's run state, the view mediator, the message gateway, the sign-in
// and survey clients, the preferences store, the analytics wrappers and the
// install steps of the later subsystems. The product's implementation is
// ProductWorkflowNeighbours; tests hand the manager a fake.
//
// Threads: called on the workflow thread, and by the failure report and the
// pending actions on whichever thread runs them.
class WorkflowNeighbours {
 public:
  virtual ~WorkflowNeighbours() = default;

  virtual WorkflowRunFacts runFacts() = 0;
  virtual bool isTerminating() = 0;
  virtual void setTerminate() = 0;
  virtual void stampLastActivity() = 0;
  // The proxy credentials and remember choice the context holds.
  virtual void getProxyCredentials(std::string& user, std::string& password, bool& remember) = 0;
  virtual void setProxyCredentials(const std::string& user, const std::string& password) = 0;
  // Waits `milliseconds` (the pauses around launches).
  virtual void pause(int milliseconds) = 0;
  // Writes `text` to standard output as it is.
  virtual void writeStandardOutput(const std::string& text) = 0;

  // View mediator.
  virtual void showSpinnerScreen() = 0;
  virtual void showWelcomeScreen(bool elevationInfo, bool ssoInfo, bool piiNotice) = 0;
  virtual void showSurveyScreen(int surveyResult) = 0;
  virtual void showPiiScreen() = 0;
  virtual void showMainScreen() = 0;
  virtual void showProxyAlert() = 0;
  virtual void showPathErrorAlert(const std::string& titleId, const std::string& messageId,
                                  const std::string& location, bool showIcon,
                                  const std::string& errorParam) = 0;
  virtual void showErrorAlert(const std::string& errorType, int buttonKind,
                              const std::string& errorCode, const std::string& errorParam,
                              const std::string& errorTitle, const std::string& moreInfoLink,
                              bool appendParamsAtEnd) = 0;
  virtual void showCompatibilityErrorAlert(const std::string& failureData) = 0;
  virtual void showQuitConfirmation() = 0;
  virtual void showQuittingScreen() = 0;
  virtual void showLaunchingProductScreen() = 0;
  virtual void updateOQVProgress(int progress, bool cancelEnabled) = 0;
  virtual void updateOQVInstallWeightage(const std::string& size, int weightage) = 0;
  virtual void updateProductProgress(int progress) = 0;
  virtual void updateCancelButtonState(bool enabled) = 0;
  virtual void startSignInView() = 0;
  virtual void setViewProxyCredentials(const std::string& user, const std::string& password) = 0;
  // How the user signed in: single sign-on, a social provider, or neither.
  virtual bool signedInWithSso() = 0;
  virtual bool signedInWithSocialProvider() = 0;
  virtual void hideWindow() = 0;
  virtual void quitView() = 0;

  // Message gateway.
  virtual bool gatewayChannelUp() = 0;
  // ApplicationContext::sendToMessageGateway.
  virtual bool startMessageGateway() = 0;
  virtual void sendInitData() = 0;
  virtual void sendProxyData() = 0;
  virtual void sendValueToOtherProcess(const std::string& value) = 0;
  // Gateway packets 6 (state block) and 8 (progress block).
  virtual void sendPacket(int packetId, const std::string& text) = 0;

  // Sign-in and survey clients.
  virtual void startNetworkCheck() = 0;
  // 0 reachable, 1 network unavailable, 2 proxy credentials needed.
  virtual int waitForNetworkCheck() = 0;
  virtual void setSignInProxyCredentials(const std::string& user, const std::string& password) = 0;
  virtual bool hasDefaultSignedInUser() = 0;
  virtual void initWithDeviceToken() = 0;
  virtual void storeDeviceToken() = 0;
  virtual std::string signedInAccountId() = 0;
  virtual void prepareSurvey() = 0;
  // 2 when the survey was already filled.
  virtual int fetchSurvey() = 0;
  virtual void submitSurvey() = 0;
  virtual void sendSurveyLoadBeacon() = 0;
  virtual void prepareWebSso() = 0;

  // Preferences store: the remembered proxy credentials.
  virtual bool readRememberedProxyCredentials(std::string& user, std::string& password) = 0;
  virtual bool rememberProxyCredentials(const std::string& user, const std::string& password) = 0;

  // Analytics: ZIR markers and events, ingest events.
  virtual void zirEvent(const std::string& marker) = 0;
  virtual void zirEventWithParams(const std::string& name,
                                  std::map<std::string, std::string> params) = 0;
  virtual void ingestEvent(const std::string& contextGuid, const std::string& subcategory,
                           const std::string& type, const std::string& subtype,
                           const std::string& value,
                           const std::map<std::string, std::string>& extra) = 0;
  virtual void ingestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                                const std::string& subtype, int errorCode,
                                const std::string& errorType, const std::string& errorDesc,
                                int subErrorCode,
                                const std::map<std::string, std::string>& extra) = 0;
  virtual std::string installTypeName() = 0;
  virtual void setAnalyticsProxyAuthentication(const std::string& user,
                                               const std::string& password) = 0;
  // Both wrappers' "rez-quit-clicked", with the workflow as it stands.
  virtual void sendQuitEvents() = 0;
  virtual void sendDataCollectionConsentEvent(const std::map<std::string, std::string>& params,
                                              bool alreadyAccepted) = 0;
  // `errorName`: the status name of the workflow's error code.
  virtual void sendDownloadRetryEvent(const std::string& errorName) = 0;
  virtual void sendCarouselLoadStart() = 0;
  // The install library's download and installation events (ZIR); each
  // phase's end and error events follow only its start.
  virtual void zirDownloadStart() = 0;
  // `record`: the library's progress report of the event.
  virtual void zirDownloadEnd(const InstallProgressRecord& record) = 0;
  virtual void zirDownloadFatalError(const std::string& errorName, const std::string& subErrorName,
                                     bool cancelled, const InstallProgressRecord& record) = 0;
  virtual void zirInstallStart() = 0;
  virtual void zirInstallFinish() = 0;
  virtual void zirInstallError(const std::string& errorName) = 0;
  // The install library's status text after a failed installation.
  virtual void setInstallResultXml(const std::string& text) = 0;

  // Locks and requirements: the failure the workflow reports, or passed.
  virtual WorkflowCheckResult acquireLocks() = 0;
  // The lock only root processes take, before the first administrator state;
  // passes at once once held.
  virtual WorkflowCheckResult acquireInstallLock() = 0;
  virtual WorkflowCheckResult checkGeneralSystemRequirements() = 0;
  virtual void releaseLocks(bool keepInstallationLocks) = 0;
  virtual bool acquireOqvInstallLock() = 0;

  // Install steps of the later subsystems.
  virtual void fetchHardwareSummary() = 0;
  virtual void startProductsDataFetch(const std::string& sapCode) = 0;
  // True with the installed copy's path when the product was installed from
  // the app store.
  virtual bool checkAppStoreCopy(std::string& path) = 0;
  // 1 incompatible, 2 only an older version compatible, else compatible.
  virtual int checkSystemCompatibility(std::string& failureData, std::string& minimumOSVersion,
                                       std::map<std::string, std::string>& zirParams,
                                       std::map<std::string, std::string>& ingestParams) = 0;
  virtual bool isPIINoticeAccepted() = 0;
  // `piiNotice`: the notice was shown on the welcome screen (the accepting
  // button was "Continue"), not on a screen of its own.
  virtual void savePIINoticeAcceptance(bool piiNotice) = 0;
  virtual bool startProductsDataThread() = 0;
  virtual void fetchFeaturesData() = 0;
  virtual int parseProductsXml() = 0;
  // Reports its own failure to the workflow before answering false.
  virtual bool downloadApplicationsXml(std::string& path) = 0;
  // The desktop app's version, which the other process reads (whether the
  // hub app's products may install after it, the analytics' version), and
  // the package size.
  virtual bool parseApplicationsXml(const std::string& path, std::string& desktopAppVersion,
                                    std::string& packageSize) = 0;
  // The applications description the last parse read (empty before).
  virtual OqvApplication applicationsDescription() = 0;
  // The run's temporary extraction folder, created on first use; "" when it
  // cannot be made.
  virtual std::string tempExtractionPath() = 0;
  // Downloads and extracts the install library's package into `folder`;
  // reports its own failure to the workflow before answering false.
  virtual bool downloadKPMPackage(const std::string& manifestUrl, const std::string& folder) = 0;
  virtual bool downloadAndLoadKPM() = 0;
  virtual bool startInstallWorkflow() = 0;
  virtual bool isAsyncInstallSupported() = 0;
  virtual bool launchInstallHelper(const std::string& pipeName) = 0;
  virtual bool handshakeInstallHelper(const std::string& pipeName) = 0;
  virtual void installAsyncProducts() = 0;
  // 4 means success.
  virtual int reBlessHelperTool() = 0;
  virtual bool startProductInstallWorkflow() = 0;
  virtual void waitForProductInstallThread() = 0;
  // The core library's start sequence, on the product-install thread: 0
  // started, else failed. stopCoreWorkflow (any thread) ends it early.
  virtual int startCoreWorkflow() = 0;
  virtual void stopCoreWorkflow() = 0;
  virtual void sendActionToAppsPanel(const AppsPanelAction& action) = 0;
  // 0 when the location can take the installation, else the error number.
  virtual int isInstallableFile(const std::string& location) = 0;
  virtual void refreshDeployment() = 0;
  virtual int finalizeCore() = 0;
  virtual void launchExperienceProcess() = 0;
  virtual void launchProduct() = 0;
  virtual void launchDesktopApp(bool hideWindow, bool reinitSecondHelper) = 0;
  virtual void hideDockIcon() = 0;
  virtual void loadOQVLaunchAgent() = 0;
  virtual void launchAppViaOpen(const std::string& path) = 0;
  virtual void startCleanupCopy() = 0;
};
