/*
 * Overrides the WorkflowNeighbours hooks for the product, working through a reference to the
 * WorkflowManager that owns it. Besides that reference it keeps three pieces of its own state: an
 * atomic last-activity time, the deployment locks and the parsed applications description. Only
 * the workflow thread may touch the locks and the description. Step classes such as StartupChecks
 * call these hooks in the workflow's order and read their answers as plain codes and flags. A
 * failed package download is turned into its own failure code here and is not returned to the
 * caller.
 */
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "app/workflow/DeploymentLocks.h"
#include "app/workflow/OqvApplication.h"
#include "installer/workflow/AssetDownloader.h"
#include "installer/workflow/WorkflowNeighbours.h"

// Only a reference to the manager is held, so a forward declaration is enough here.
class WorkflowManager;

// The workflow's neighbours in the product: the application context and the
// objects it owns (view mediator, message gateway, sign-in, survey and
// carousel clients, products and features data, core library host,
// further-product install manager), the workflow manager's install helper
// client, the privileged helper tool, the analytics wrappers, the preferences
// store, the package manager and the deployment locks. Each operation hands
// on to its owner and answers what that answers; the package downloads
// report their failures, with their own codes, through the workflow's
// failure report.
class ProductWorkflowNeighbours : public WorkflowNeighbours {
 public:
  // `manager` owns this object and outlives it.
  explicit ProductWorkflowNeighbours(WorkflowManager& manager);

  // fetchFeaturesData updates siblingProduct in the answer, so a read after a features fetch
  // reflects that fetch's prelaunch decision.
  WorkflowRunFacts runFacts() override;
  bool isTerminating() override;
  void setTerminate() override;
  // StartupChecks stamps this as the very first step of taking the locks, before the spinner
  // screen is recorded.
  void stampLastActivity() override;
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) override;
  void setProxyCredentials(const std::string& user, const std::string& password) override;
  void pause(int milliseconds) override;
  void writeStandardOutput(const std::string& text) override;

  void showSpinnerScreen() override;
  void showWelcomeScreen(bool elevationInfo, bool ssoInfo, bool piiNotice) override;
  void showSurveyScreen(int surveyResult) override;
  void showPiiScreen() override;
  void showMainScreen() override;
  void showProxyAlert() override;
  void showPathErrorAlert(const std::string& titleId, const std::string& messageId,
                          const std::string& location, bool showIcon,
                          const std::string& errorParam) override;
  void showErrorAlert(const std::string& errorType, int buttonKind, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd) override;
  void showCompatibilityErrorAlert(const std::string& failureData) override;
  void showQuitConfirmation() override;
  void showQuittingScreen() override;
  void showLaunchingProductScreen() override;
  void updateOQVProgress(int progress, bool cancelEnabled) override;
  void updateOQVInstallWeightage(const std::string& size, int weightage) override;
  void updateProductProgress(int progress) override;
  void updateCancelButtonState(bool enabled) override;
  void startSignInView() override;
  void setViewProxyCredentials(const std::string& user, const std::string& password) override;
  bool signedInWithSso() override;
  bool signedInWithSocialProvider() override;
  void hideWindow() override;
  void quitView() override;

  bool gatewayChannelUp() override;
  bool startMessageGateway() override;
  void sendInitData() override;
  void sendProxyData() override;
  void sendValueToOtherProcess(const std::string& value) override;
  void sendPacket(int packetId, const std::string& text) override;

  void startNetworkCheck() override;
  // StartupChecks reads the answer as follows: 2 blocks the UI and shows the proxy alert, 1 fails
  // the install with code 206, and any other value moves on to the product system requirements.
  int waitForNetworkCheck() override;
  void setSignInProxyCredentials(const std::string& user, const std::string& password) override;
  bool hasDefaultSignedInUser() override;
  void initWithDeviceToken() override;
  void storeDeviceToken() override;
  std::string signedInAccountId() override;
  void prepareSurvey() override;
  int fetchSurvey() override;
  void submitSurvey() override;
  void sendSurveyLoadBeacon() override;
  void prepareWebSso() override;

  // Answers false and leaves both outputs as they were when nothing is remembered or the store
  // cannot be opened. The store is opm.db in the console user's Application Support folder, and
  // neither value appears there as plain text.
  bool readRememberedProxyCredentials(std::string& user, std::string& password) override;
  // Answers false when the store cannot be opened, for instance when a folder sits where the store
  // file should be. That folder is left in place.
  bool rememberProxyCredentials(const std::string& user, const std::string& password) override;

  void zirEvent(const std::string& marker) override;
  void zirEventWithParams(const std::string& name,
                          std::map<std::string, std::string> params) override;
  void ingestEvent(const std::string& contextGuid, const std::string& subcategory,
                   const std::string& type, const std::string& subtype, const std::string& value,
                   const std::map<std::string, std::string>& extra) override;
  void ingestErrorEvent(const std::string& contextGuid, const std::string& subcategory,
                        const std::string& subtype, int errorCode, const std::string& errorType,
                        const std::string& errorDesc, int subErrorCode,
                        const std::map<std::string, std::string>& extra) override;
  std::string installTypeName() override;
  void setAnalyticsProxyAuthentication(const std::string& user,
                                       const std::string& password) override;
  void sendQuitEvents() override;
  void sendDataCollectionConsentEvent(const std::map<std::string, std::string>& params,
                                      bool alreadyAccepted) override;
  void sendDownloadRetryEvent(const std::string& errorName) override;
  void sendCarouselLoadStart() override;
  void zirDownloadStart() override;
  void zirDownloadEnd(const InstallProgressRecord& record) override;
  void zirDownloadFatalError(const std::string& errorName, const std::string& subErrorName,
                             bool cancelled, const InstallProgressRecord& record) override;
  void zirInstallStart() override;
  void zirInstallFinish() override;
  void zirInstallError(const std::string& errorName) override;
  void setInstallResultXml(const std::string& text) override;

  // The answer goes through the workflow's failure report, and only a passing check lets the
  // startup checks move on to the general system requirements.
  WorkflowCheckResult acquireLocks() override;
  WorkflowCheckResult acquireInstallLock() override;
  WorkflowCheckResult checkGeneralSystemRequirements() override;
  void releaseLocks(bool keepInstallationLocks) override;
  bool acquireOqvInstallLock() override;

  void fetchHardwareSummary() override;
  void startProductsDataFetch(const std::string& sapCode) override;
  // On true, `path` is filled and the workflow skips the compatibility check to launch the product
  // already installed there.
  bool checkAppStoreCopy(std::string& path) override;
  // The answer 1 means not compatible and 2 means only an older version is compatible; anything
  // else passes. On 1, a non-empty `failureData` selects the compatibility alert, otherwise
  // `minimumOSVersion` feeds the OS error.
  int checkSystemCompatibility(std::string& failureData, std::string& minimumOSVersion,
                               std::map<std::string, std::string>& zirParams,
                               std::map<std::string, std::string>& ingestParams) override;
  bool isPIINoticeAccepted() override;
  void savePIINoticeAcceptance(bool piiNotice) override;
  bool startProductsDataThread() override;
  // Only a prelaunch entry whose state is exactly "ENABLED" sets the sibling-product fact; any
  // other state clears it, and a document without the entry leaves it unchanged.
  void fetchFeaturesData() override;
  int parseProductsXml() override;
  bool downloadApplicationsXml(std::string& path) override;
  // `desktopAppVersion` takes the version of the application named Quorvane, not the first one
  // listed. In the test the asset sizes 10 and 32 give a `packageSize` of "42".
  bool parseApplicationsXml(const std::string& path, std::string& desktopAppVersion,
                            std::string& packageSize) override;
  // Returns the kept description, whose desktopAppApplicationXml still holds the desktop
  // application's own XML text after parsing.
  OqvApplication applicationsDescription() override;
  std::string tempExtractionPath() override;
  bool downloadKPMPackage(const std::string& manifestUrl, const std::string& folder) override;
  bool downloadAndLoadKPM() override;
  bool startInstallWorkflow() override;
  bool isAsyncInstallSupported() override;
  bool launchInstallHelper(const std::string& pipeName) override;
  bool handshakeInstallHelper(const std::string& pipeName) override;
  void installAsyncProducts() override;
  int reBlessHelperTool() override;
  bool startProductInstallWorkflow() override;
  void waitForProductInstallThread() override;
  int startCoreWorkflow() override;
  void stopCoreWorkflow() override;
  void sendActionToAppsPanel(const AppsPanelAction& action) override;
  // Answers 0 for an existing plain folder and 7 both for a missing path and for a folder ending
  // in ".app".
  int isInstallableFile(const std::string& location) override;
  void refreshDeployment() override;
  int finalizeCore() override;
  void launchExperienceProcess() override;
  void launchProduct() override;
  void launchDesktopApp(bool hideWindow, bool reinitSecondHelper) override;
  void hideDockIcon() override;
  void loadOQVLaunchAgent() override;
  void launchAppViaOpen(const std::string& path) override;
  void startCleanupCopy() override;

 private:
  // A client of the package manager for one fetch, with this run's facts.
  AssetDownloader assetDownloader();

  // Several neighbours objects may share one manager, as a second instance does when it reads back
  // stored credentials.
  WorkflowManager& manager_;
  // Stays 0 until the first stamp. Being atomic, it can be written and read from different threads
  // without a lock.
  std::atomic<std::time_t> lastActivity_{0};
  // Workflow thread only.
  DeploymentLocks locks_;
  // The applications description, kept for the install-library step and the
  // install thread. Workflow thread only.
  OqvApplication application_;
};
