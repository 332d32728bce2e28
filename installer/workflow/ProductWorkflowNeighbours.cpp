/*
 * Implements the workflow's neighbour interface for the running program by forwarding each call to
 * the ApplicationContext singleton and the services it holds: the view mediator, message gateway,
 * core library host, user profile, products data, the lock set and the analytics wrappers. Screen
 * and alert calls do nothing while the context has no view mediator, and the two sign-in queries
 * answer false then. Several calls loop back into the WorkflowManager given at construction, which
 * must outlive this object. The object keeps a little state of its own: the last-activity time
 * read by the quit events, the locks, and the last applications description parsed.
 */
#include "installer/workflow/ProductWorkflowNeighbours.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "analytics/WorkflowQuitFacts.h"
#include "app/MainBundle.h"
#include "app/workflow/AudienceIdSync.h"
#include "app/workflow/GeneralSystemRequirements.h"
#include "app/workflow/InstallFolderCheck.h"
#include "app/workflow/PIINoticeRecord.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowStateBlock.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/AsyncProductInstallManager.h"
#include "installer/CompatibilityCheck.h"
#include "installer/ExternalBrowserLauncher.h"
#include "installer/ProductsData.h"
#include "installer/ProductsDataCompatibility.h"
#include "installer/workflow/AppStoreCopyCheck.h"
#include "installer/workflow/AssetDownloader.h"
#include "installer/workflow/CleanupCopy.h"
#include "installer/workflow/DesktopAppLauncher.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/HelperToolCommunicator.h"
#include "messaging/MessageGateway.h"
#include "messaging/ProductsFeaturesData.h"
#include "messaging/QVIMMessageManager.h"
#include "prefs/RezOpmWrapper.h"
#include "services/SurveyManager.h"
#include "ui/ViewMediatorBase.h"

namespace {

// Tag under which this file's log lines are filed.
constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  // Passes the printf-style format and arguments through unchanged with an empty sub-tag, so the
  // format must match the arguments as with printf.
  LogComponent(level, kComponent, "", format, args...);
}

// Dereferences the singleton without a check, so it must already exist whenever a neighbour method
// runs.
ApplicationContext& Context() { return *ApplicationContext::getInstance(); }

// Null before the context's initialisation made one.
ViewMediatorBase* View() { return Context().getViewMediator(); }

// Clamps before the unsigned conversion: -5 becomes 0 instead of wrapping to 4294967291 with a
// 32-bit unsigned int, while 0 to 100 pass unchanged.
unsigned int Percent(int value) { return value < 0 ? 0u : static_cast<unsigned int>(value); }

// Made with the context.
MessageGateway& Gateway() { return *Context().getMessageGateway(); }
// Host of the core library; like the gateway, it is dereferenced without a null check.
QVIMMessageManager& CoreHost() { return *Context().getQVIMMessageManager(); }

// True only for the two ESD source modes; it tells the general system requirements check that the
// packages are local.
bool LocalPackageSource(int32_t source) {
  return source == ApplicationContext::kSourceESD || source == ApplicationContext::kSourceOEMESD;
}

}  // namespace

// Only a reference is kept; the manager must outlive this object.
ProductWorkflowNeighbours::ProductWorkflowNeighbours(WorkflowManager& manager)
    : manager_(manager) {}

// Takes a snapshot: each field is read once here, so later changes in the context do not show in
// facts already handed out. sourcePath keeps its default when the command line has no such
// argument, because the lookup's answer is dropped.
WorkflowRunFacts ProductWorkflowNeighbours::runFacts() {
  ApplicationContext& context = Context();
  ProductInfo& product = context.getProductInfo();
  WorkflowRunFacts facts;
  facts.silent = context.isSilent();
  facts.administrator = context.isAdministrator();
  facts.elevatedChild = context.isElevatedChild();
  facts.testWorkflow = context.isTestWorkflow();
  facts.uvrMode = context.isUVR();
  facts.hubApp = product.IsHubAppSapCode();
  facts.siblingProduct = context.isSiblingProduct();
  facts.installSource = context.getInstallSourceMode();
  facts.sapCode = product.GetSapCode();
  facts.productName = product.GetProductName();
  facts.elevationSsoPiiSwitch = product.IsTestSwitchOn("gswb8", true);
  facts.surveyEnabled = product.ShowSurvey();
  facts.piiEnabled = product.ShowPII();
  facts.userGuid = product.GetUserGuid();
  facts.locale = context.getLocale();
  facts.installHelperPipeName = context.getInstallHelperPipeName();
  facts.installHelper2PipeName = context.getInstallHelper2PipeName();
  (void)context.getCommandLineParser().getValueForArgument("sourcePath", facts.sourcePath);
  return facts;
}

bool ProductWorkflowNeighbours::isTerminating() { return Context().isTerminating(); }

void ProductWorkflowNeighbours::setTerminate() { Context().setTerminate(); }

// Seconds since the epoch, stored atomically; sendQuitEvents measures the time spent on the
// current screen from this value.
void ProductWorkflowNeighbours::stampLastActivity() { lastActivity_.store(std::time(nullptr)); }

void ProductWorkflowNeighbours::getProxyCredentials(std::string& user, std::string& password,
                                                    bool& remember) {
  Context().getProxyCredentials(user, password, remember);
}

void ProductWorkflowNeighbours::setProxyCredentials(const std::string& user,
                                                    const std::string& password) {
  Context().setProxyCredentials(user, password);
}

// Blocks the calling thread for the whole span.
void ProductWorkflowNeighbours::pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Flushes at once so the text goes out even when stdout is a pipe and fully buffered.
void ProductWorkflowNeighbours::writeStandardOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void ProductWorkflowNeighbours::showSpinnerScreen() {
  // This and each view call below are skipped when the view mediator has not been made yet.
  if (ViewMediatorBase* view = View()) view->showSpinnerScreen();
}

void ProductWorkflowNeighbours::showWelcomeScreen(bool elevationInfo, bool ssoInfo,
                                                  bool piiNotice) {
  if (ViewMediatorBase* view = View()) view->showWelcomeScreen(elevationInfo, ssoInfo, piiNotice);
}

void ProductWorkflowNeighbours::showSurveyScreen(int surveyResult) {
  if (ViewMediatorBase* view = View()) view->showSurveyScreen(surveyResult);
}

void ProductWorkflowNeighbours::showPiiScreen() {
  if (ViewMediatorBase* view = View()) view->showPiiScreen();
}

void ProductWorkflowNeighbours::showMainScreen() {
  if (ViewMediatorBase* view = View()) view->showMainScreen();
}

void ProductWorkflowNeighbours::showProxyAlert() {
  if (ViewMediatorBase* view = View()) view->showProxyAlert();
}

void ProductWorkflowNeighbours::showPathErrorAlert(const std::string& titleId,
                                                   const std::string& messageId,
                                                   const std::string& location,
                                                   bool incorrectLocation,
                                                   const std::string& errorParam) {
  if (ViewMediatorBase* view = View())
    view->showPathErrorAlert(titleId, messageId, location, incorrectLocation, errorParam);
}

void ProductWorkflowNeighbours::showErrorAlert(const std::string& errorType, int buttonKind,
                                               const std::string& errorCode,
                                               const std::string& errorParam,
                                               const std::string& errorTitle,
                                               const std::string& moreInfoLink,
                                               bool appendParamsAtEnd) {
  if (ViewMediatorBase* view = View())
    view->showErrorAlert(errorType, buttonKind, errorCode, errorParam, errorTitle, moreInfoLink,
                         appendParamsAtEnd);
}

void ProductWorkflowNeighbours::showCompatibilityErrorAlert(const std::string& failureData) {
  if (ViewMediatorBase* view = View()) view->showCompatibilityErrorAlert(failureData);
}

void ProductWorkflowNeighbours::showQuitConfirmation() {
  if (ViewMediatorBase* view = View()) view->showQuitConfirmation();
}

void ProductWorkflowNeighbours::showQuittingScreen() {
  if (ViewMediatorBase* view = View()) view->showQuittingScreen();
}

void ProductWorkflowNeighbours::showLaunchingProductScreen() {
  if (ViewMediatorBase* view = View()) view->showLaunchingProductScreen();
}

// The workflow's progress values are 0 to 100; a negative one is shown as 0.
void ProductWorkflowNeighbours::updateOQVProgress(int progress, bool cancelEnabled) {
  if (ViewMediatorBase* view = View()) view->updateOQVProgress(Percent(progress), cancelEnabled);
}

void ProductWorkflowNeighbours::updateOQVInstallWeightage(const std::string& size, int weightage) {
  // The weightage goes through the same clamp as the progress values.
  if (ViewMediatorBase* view = View()) view->updateOQVInstallWeightage(size, Percent(weightage));
}

void ProductWorkflowNeighbours::updateProductProgress(int progress) {
  if (ViewMediatorBase* view = View()) view->updateProductProgress(Percent(progress));
}

void ProductWorkflowNeighbours::updateCancelButtonState(bool enabled) {
  if (ViewMediatorBase* view = View()) view->updateCancelButtonState(enabled);
}

void ProductWorkflowNeighbours::startSignInView() {
  if (ViewMediatorBase* view = View()) view->showSignIn();
}

void ProductWorkflowNeighbours::setViewProxyCredentials(const std::string& user,
                                                        const std::string& password) {
  if (ViewMediatorBase* view = View()) view->setProxyCredentials(user, password);
}

// Web single sign-on was offered on the welcome screen and did not give way
// to the identity service's page.
bool ProductWorkflowNeighbours::signedInWithSso() {
  // With no view mediator the answer is false, as if SSO had not been offered.
  ViewMediatorBase* view = View();
  return view != nullptr && view->isShowSSOInfo();
}

bool ProductWorkflowNeighbours::signedInWithSocialProvider() {
  // Also read by sendQuitEvents; false with no view mediator.
  ViewMediatorBase* view = View();
  return view != nullptr && view->isSocialSignInStarted();
}

void ProductWorkflowNeighbours::hideWindow() {
  if (ViewMediatorBase* view = View()) view->hideWindow();
}

void ProductWorkflowNeighbours::quitView() {
  if (ViewMediatorBase* view = View()) view->quit();
}

bool ProductWorkflowNeighbours::gatewayChannelUp() { return Gateway().isChannelUp(); }

// Starts the gateway through the context and passes its answer back unchanged.
bool ProductWorkflowNeighbours::startMessageGateway() { return Context().sendToMessageGateway(); }

void ProductWorkflowNeighbours::sendInitData() { Gateway().sendInitData(); }

void ProductWorkflowNeighbours::sendProxyData() { Gateway().sendProxyData(); }

void ProductWorkflowNeighbours::sendValueToOtherProcess(const std::string& value) {
  Gateway().sendValueToOtherProcess(value);
}

void ProductWorkflowNeighbours::sendPacket(int packetId, const std::string& text) {
  (void)Gateway().sendPacket(static_cast<unsigned int>(packetId), text);
}

// Starts the social providers fetch, which stands in for the network check; the list it returns
// here is dropped, and waitForNetworkCheck collects the result.
void ProductWorkflowNeighbours::startNetworkCheck() {
  (void)Context().getUserProfile().getSocialProvidersList(true);
}

// -1 (the check's thread did not start) goes on as a usable network.
int ProductWorkflowNeighbours::waitForNetworkCheck() {
  return Context().getUserProfile().getSocialProvidersResult();
}

void ProductWorkflowNeighbours::setSignInProxyCredentials(const std::string& user,
                                                          const std::string& password) {
  // Stored straight into the profile's fields, separate from the context's own proxy credentials.
  VEKUserProfile& profile = Context().getUserProfile();
  profile.proxyUser = user;
  profile.proxyPassword = password;
}

bool ProductWorkflowNeighbours::hasDefaultSignedInUser() {
  // Whether the profile finds a default user for the client id.
  return Context().getUserProfile().getDefaultUserForClientId();
}

void ProductWorkflowNeighbours::initWithDeviceToken() {
  (void)Context().getUserProfile().initWithDeviceToken();
}

void ProductWorkflowNeighbours::storeDeviceToken() {
  (void)Context().getUserProfile().storeDeviceToken();
}

std::string ProductWorkflowNeighbours::signedInAccountId() {
  return Context().getUserProfile().signedInUser().userId;
}

// The audience sync goes before the survey is fetched.
void ProductWorkflowNeighbours::prepareSurvey() {
  // The remember flag is read and ignored. The sync's answer is dropped, so a failed sync does not
  // keep fetchSurvey from running.
  ApplicationContext& context = Context();
  ProductInfo& product = context.getProductInfo();
  std::string user, password;
  bool remember = false;
  getProxyCredentials(user, password, remember);
  (void)AudienceIdSync::Send(product.GetAudienceSyncUrl(),
                             context.getUserProfile().signedInUser().userId,
                             product.GetAudienceUuid(), user, password);
}

int ProductWorkflowNeighbours::fetchSurvey() { return Context().getSurveyManager()->fetchSurvey(); }

void ProductWorkflowNeighbours::submitSurvey() { Context().getSurveyManager()->submitSurvey(); }

void ProductWorkflowNeighbours::sendSurveyLoadBeacon() {
  Context().getSurveyManager()->sendAnalyticsBeacon(true);
}

void ProductWorkflowNeighbours::prepareWebSso() {
  (void)ExternalBrowserLauncher::getInstance()->PrepareWebSso();
}

bool ProductWorkflowNeighbours::readRememberedProxyCredentials(std::string& user,
                                                               std::string& password) {
  // Each read opens and frees its own library reference; when the reference cannot be made the
  // answer is false and user and password are not written.
  RezOpmWrapper store;
  if (!store.createLibRef()) return false;
  const bool read = store.getProxyCredentials(user, password);
  (void)store.freeLibRef();
  return read;
}

bool ProductWorkflowNeighbours::rememberProxyCredentials(const std::string& user,
                                                         const std::string& password) {
  // Same open, use and free pattern as the read; false also when the reference cannot be made.
  RezOpmWrapper store;
  if (!store.createLibRef()) return false;
  const bool stored = store.setProxyCredentials(user, password);
  (void)store.freeLibRef();
  return stored;
}

void ProductWorkflowNeighbours::zirEvent(const std::string& marker) {
  ETSWrapper::getInstance()->sendServiceEvent(marker);
}

void ProductWorkflowNeighbours::zirEventWithParams(const std::string& name,
                                                   std::map<std::string, std::string> params) {
  ETSWrapper::getInstance()->sendServiceEvent(name, params);
}

void ProductWorkflowNeighbours::ingestEvent(const std::string& contextGuid,
                                            const std::string& subcategory, const std::string& type,
                                            const std::string& subtype, const std::string& value,
                                            const std::map<std::string, std::string>& extra) {
  IngestWrapper::getInstance()->sendEvent(contextGuid, subcategory, type, subtype, value, extra);
}

void ProductWorkflowNeighbours::ingestErrorEvent(const std::string& contextGuid,
                                                 const std::string& subcategory,
                                                 const std::string& subtype, int errorCode,
                                                 const std::string& errorType,
                                                 const std::string& errorDesc, int subErrorCode,
                                                 const std::map<std::string, std::string>& extra) {
  IngestWrapper::getInstance()->sendErrorEvent(contextGuid, subcategory, subtype, errorCode,
                                               errorType, errorDesc, subErrorCode, extra);
}

std::string ProductWorkflowNeighbours::installTypeName() {
  return IngestWrapper::getInstance()->getInstallTypeName();
}

void ProductWorkflowNeighbours::setAnalyticsProxyAuthentication(const std::string& user,
                                                                const std::string& password) {
  // Both analytics wrappers get the same credentials in one step.
  ETSWrapper::getInstance()->setProxyAuthentication(user, password);
  IngestWrapper::getInstance()->setProxyAuthentication(user, password);
}

void ProductWorkflowNeighbours::sendQuitEvents() {
  // Works on copies of the state and progress blocks taken from the manager.
  const WorkflowStateBlock block = manager_.copyStateBlock();
  const WorkflowProgressBlock progress = manager_.copyProgressBlock();
  // The name tables are built once, on first use; a screen or state missing from them goes out
  // with an empty name.
  static const std::map<int, std::string> screenNames = WorkflowScreenNames();
  static const std::map<int, std::string> stateNames = WorkflowStateNames();
  const auto screenName = screenNames.find(static_cast<int>(block.screen));
  const auto stateName = stateNames.find(static_cast<int>(block.state));
  WorkflowQuitFacts facts;
  facts.screen = block.screen;
  facts.screenName = screenName != screenNames.end() ? screenName->second : "";
  facts.stateName = stateName != stateNames.end() ? stateName->second : "";
  facts.errorText = WorkflowStateBlock::GetText(block.errorText);
  facts.subErrorText = WorkflowStateBlock::GetText(block.detailText);
  facts.minutesLeftMin = progress.minutesLeftMin;
  facts.minutesLeftMax = progress.minutesLeftMax;
  facts.progress = progress.overallProgress;
  // Seconds since the last stampLastActivity; a stamp at 1000 and a quit at 1042 give 42.
  facts.screenSecondsElapsed = static_cast<long long>(std::time(nullptr) - lastActivity_.load());
  facts.socialSignInStarted = signedInWithSocialProvider();
  // The same facts go to both wrappers.
  ETSWrapper::getInstance()->sendQuitEvent(facts);
  IngestWrapper::getInstance()->sendQuitEvent(facts);
}

void ProductWorkflowNeighbours::sendDataCollectionConsentEvent(
    const std::map<std::string, std::string>& params, bool alreadyAccepted) {
  // The map is copied into the wrapper's own parameter type before sending.
  ETSWrapper::Params consent = params;
  ETSWrapper::getInstance()->sendDataCollectionConsentEvent(consent, alreadyAccepted);
}

void ProductWorkflowNeighbours::sendDownloadRetryEvent(const std::string& errorName) {
  ETSWrapper::getInstance()->sendDownloadRetryEvent(errorName);
}

void ProductWorkflowNeighbours::sendCarouselLoadStart() {
  ETSWrapper::getInstance()->sendCarouselLoadEvent(true);
}

void ProductWorkflowNeighbours::zirDownloadStart() {
  ETSWrapper::getInstance()->sendDownloadStartEvent();
}

void ProductWorkflowNeighbours::zirDownloadEnd(const InstallProgressRecord& record) {
  ETSWrapper::getInstance()->sendDownloadEndEvent(&record);
}

void ProductWorkflowNeighbours::zirDownloadFatalError(const std::string& errorName,
                                                      const std::string& subErrorName,
                                                      bool cancelled,
                                                      const InstallProgressRecord& record) {
  ETSWrapper::getInstance()->sendDownloadFatalErrorEvent(errorName, subErrorName, cancelled,
                                                         &record);
}

void ProductWorkflowNeighbours::zirInstallStart() {
  ETSWrapper::getInstance()->sendBootstrapperStartEvent();
}

void ProductWorkflowNeighbours::zirInstallFinish() {
  ETSWrapper::getInstance()->sendBootstrapperFinishEvent();
}

void ProductWorkflowNeighbours::zirInstallError(const std::string& errorName) {
  ETSWrapper::getInstance()->sendBootstrapperErrorEvent(errorName);
}

void ProductWorkflowNeighbours::setInstallResultXml(const std::string& text) {
  ETSWrapper::getInstance()->setInstallResultXml(text);
}

WorkflowCheckResult ProductWorkflowNeighbours::acquireLocks() {
  // The context's silent and UVR flags are passed on to the lock set.
  return locks_.acquireLocks(Context().isSilent(), Context().isUVR());
}

WorkflowCheckResult ProductWorkflowNeighbours::acquireInstallLock() {
  return locks_.acquireInstallLock();
}

WorkflowCheckResult ProductWorkflowNeighbours::checkGeneralSystemRequirements() {
  // The local-package flag and the UVR flag decide which requirements the check applies.
  return GeneralSystemRequirements::Check(LocalPackageSource(Context().getInstallSourceMode()),
                                          Context().isUVR());
}

void ProductWorkflowNeighbours::releaseLocks(bool keepInstallationLocks) {
  (void)locks_.releaseLocks(keepInstallationLocks);
}

bool ProductWorkflowNeighbours::acquireOqvInstallLock() { return locks_.acquireOqvInstallLock(); }

// Gathered on a thread of its own and not waited for.
void ProductWorkflowNeighbours::fetchHardwareSummary() {
  (void)Context().getCompatibilityCheck()->FetchHardwareSummary(true);
}

void ProductWorkflowNeighbours::startProductsDataFetch(const std::string& sapCode) {
  // Without products data the fetch is not started and nothing is logged.
  ProductsData* data = Context().getProductsData();
  if (data == nullptr) return;
  std::string user, password;
  bool remember = false;
  getProxyCredentials(user, password, remember);
  // The current proxy credentials reach the data object before the fetch starts; a failure to
  // start is only logged.
  data->setProxyCredentials(user, password);
  if (!data->getProductsData(sapCode, true))
    Log(kivo::ERROR, "%s", "Failed to start the products data fetch");
}

// Waits for a products-data fetch in flight; no description, or no bundle
// identifier in it, answers false with nothing recorded.
bool ProductWorkflowNeighbours::checkAppStoreCopy(std::string& path) {
  ProductsData* data = Context().getProductsData();
  std::string bundleId;
  if (data == nullptr || !data->getBundleId(bundleId)) return false;
  return AppStoreCopyCheck::Check(bundleId, manager_, *this, path);
}

int ProductWorkflowNeighbours::checkSystemCompatibility(
    std::string& failureData, std::string& minimumOSVersion,
    std::map<std::string, std::string>& zirParams,
    std::map<std::string, std::string>& ingestParams) {
  ApplicationContext& context = Context();
  ProductsDataCompatibility products(*context.getProductsData());
  // The compatibility result is converted to int; failureData, the minimum OS version and the two
  // event maps are filled in by the check.
  return static_cast<int>(context.getCompatibilityCheck()->CheckSystemCompatibility(
      products, context.getLocale(), failureData, minimumOSVersion, zirParams, ingestParams));
}

bool ProductWorkflowNeighbours::isPIINoticeAccepted() { return PIINoticeRecord::IsAccepted(); }

void ProductWorkflowNeighbours::savePIINoticeAcceptance(bool piiNotice) {
  ApplicationContext& context = Context();
  // The acceptance records the signed-in user's email and id and the locale. The button label is
  // the localized Continue when the notice was shown and StartInstalling otherwise, and stays
  // unset without a view. The save's answer is dropped.
  const SignedInUser user = context.getUserProfile().signedInUser();
  PIINoticeRecord::Acceptance acceptance;
  acceptance.oravoID = user.email;
  acceptance.userGuid = user.userId;
  acceptance.locale = context.getLocale();
  if (ViewMediatorBase* view = View())
    acceptance.consentButtonLabel =
        view->getLocalizedString(piiNotice ? "Continue" : "StartInstalling");
  (void)PIINoticeRecord::Save(acceptance);
}

bool ProductWorkflowNeighbours::startProductsDataThread() {
  return Context().getProductsFeaturesData()->fetchProductsDataOnThread();
}

// The features' prelaunch entry, when there is one, replaces the product
// code's answer; the self-update version they hold for this system goes to
// the other process, where the further-product manager reads it.
void ProductWorkflowNeighbours::fetchFeaturesData() {
  ApplicationContext& context = Context();
  ProductsFeaturesData& data = *context.getProductsFeaturesData();
  // A failed fetch leaves the sibling flag and the other process as they were.
  if (!data.fetchFeaturesData()) return;
  const FeatureList features = data.featureList();
  // When the features have no prelaunch entry, the sibling flag set from the product code stays.
  if (const std::optional<bool> prelaunch = features.prelaunch())
    context.setSiblingProduct(*prelaunch);
  if (!features.selfUpdateVersion().empty()) sendValueToOtherProcess(features.selfUpdateVersion());
}

int ProductWorkflowNeighbours::parseProductsXml() {
  return Context().getAsyncProductInstallManager()->ParseProductsXml();
}

AssetDownloader ProductWorkflowNeighbours::assetDownloader() {
  // Builds a new downloader on each call from the context's current values, so a proxy change
  // between calls is picked up. The OS version stays empty when it cannot be read. The report
  // callbacks capture this, so the downloader must not be kept past this object's life; failures
  // and error text are passed to the manager.
  ApplicationContext& context = Context();
  AssetDownloader::Facts facts;
  facts.packageServiceUrl = context.getProductInfo().GetPackageServiceUrl();
  KIVOUtils::OSUtils::OSVersion version;
  if (KIVOUtils::OSUtils::GetCurrentOSVersion(version))
    (void)KIVOUtils::OSUtils::GetOSVersionStringFromOSVersion(version, facts.osVersion);
  facts.tempExtractionPath = context.getTempExtractionPath();
  bool remember = false;
  context.getProxyCredentials(facts.proxyUser, facts.proxyPassword, remember);
  facts.logger = context.getApplicationLogger();
  AssetDownloader::Report report;
  report.failed = [this](uint32_t code, bool retry) { manager_.onInstallFailed(code, retry); };
  report.errorText = [this](const std::string& text) { manager_.setErrorText(text); };
  return AssetDownloader(std::move(facts), std::move(report));
}

bool ProductWorkflowNeighbours::downloadApplicationsXml(std::string& path) {
  // A fresh downloader for each download; downloadKPMPackage works the same way.
  return assetDownloader().downloadApplicationsXml(path);
}

bool ProductWorkflowNeighbours::parseApplicationsXml(const std::string& path,
                                                     std::string& desktopAppVersion,
                                                     std::string& packageSize) {
  // The parsed description is kept in application_ for applicationsDescription. The outputs are
  // written only on success, with the package size as decimal text.
  const std::string manifestUrl = Context().getProductInfo().GetManifestUrl();
  if (!OqvApplication::parseApplicationsXml(application_, path, manifestUrl)) return false;
  desktopAppVersion = application_.desktopAppVersion;
  packageSize = std::to_string(application_.packageSize);
  return true;
}

// Returns a copy, so callers cannot change the stored description.
OqvApplication ProductWorkflowNeighbours::applicationsDescription() { return application_; }

std::string ProductWorkflowNeighbours::tempExtractionPath() {
  return Context().getTempExtractionPath();
}

bool ProductWorkflowNeighbours::downloadKPMPackage(const std::string& manifestUrl,
                                                   const std::string& folder) {
  return assetDownloader().downloadKPMPackage(manifestUrl, folder);
}

bool ProductWorkflowNeighbours::downloadAndLoadKPM() { return manager_.downloadAndLoadKPM(); }

bool ProductWorkflowNeighbours::startInstallWorkflow() { return manager_.StartInstallWorkflow(); }

bool ProductWorkflowNeighbours::isAsyncInstallSupported() {
  return Context().getAsyncProductInstallManager()->IsAsyncInstallSupported();
}

bool ProductWorkflowNeighbours::launchInstallHelper(const std::string& pipeName) {
  return manager_.installHelper().LaunchInstallHelper(pipeName);
}

// The elevated child hands the helper to this channel before it reports the
// state that leads here and ends: once its channel is gone and the helper
// has not come within a short grace, no helper is coming.
bool ProductWorkflowNeighbours::handshakeInstallHelper(const std::string& pipeName) {
  constexpr auto kGrace = std::chrono::seconds(3);
  std::optional<std::chrono::steady_clock::time_point> goneSince;
  // The predicate answers true to give up. Its clock restarts whenever the channel is up, so only
  // 3 unbroken seconds with the channel down end the wait. For example, with the channel down from
  // 0 s, polls at 1 s and 2 s go on and the poll at 3 s gives up; if the channel is up again at
  // 1.5 s, timing starts over from the next poll that finds it down.
  return manager_.installHelper().Handshake(pipeName, [&] {
    if (Gateway().isChannelUp()) {
      goneSince.reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!goneSince) goneSince = now;
    return now - *goneSince >= kGrace;
  });
}

// Each product's failure is logged where it happens; the run goes on.
void ProductWorkflowNeighbours::installAsyncProducts() {
  (void)Context().getAsyncProductInstallManager()->InstallAsyncProducts();
}

int ProductWorkflowNeighbours::reBlessHelperTool() {
  return HelperToolCommunicator::getInstance()->reBlessHelperToolUsingREZ();
}

bool ProductWorkflowNeighbours::startProductInstallWorkflow() {
  return manager_.StartProductInstallWorkflow();
}

void ProductWorkflowNeighbours::waitForProductInstallThread() {
  manager_.waitForProductInstallThread();
}

// The start's answer is passed back; stopCoreWorkflow only asks for a stop and does not wait for
// it.
int ProductWorkflowNeighbours::startCoreWorkflow() { return CoreHost().startWorkflow(); }

void ProductWorkflowNeighbours::stopCoreWorkflow() { CoreHost().requestStop(); }

void ProductWorkflowNeighbours::sendActionToAppsPanel(const AppsPanelAction& action) {
  // The record holds c_str pointers into action's strings, which stay valid only while action
  // lives and is unchanged, so record must not be kept past this call. The password goes along
  // only with a non-empty user, and the path only when a location is set.
  AppsPanelUserAction record;
  record.action = action.action.c_str();
  if (!action.proxyUser.empty()) {
    record.proxyUser = action.proxyUser.c_str();
    record.proxyPassword = action.proxyPassword.c_str();
  }
  if (!action.installLocation.empty()) record.selectedPath = action.installLocation.c_str();
  (void)CoreHost().onUIAction(record);
}

int ProductWorkflowNeighbours::isInstallableFile(const std::string& location) {
  std::string errorNumber;
  // 0 when the location is installable; otherwise the check's error number, which comes as text,
  // converted to int.
  if (InstallFolderCheck::IsInstallableFile(location, errorNumber)) return 0;
  return StringUtils::NativeStringToInt(errorNumber);
}

void ProductWorkflowNeighbours::refreshDeployment() { (void)CoreHost().refreshDeployment(); }

int ProductWorkflowNeighbours::finalizeCore() { return CoreHost().finalizeCore(); }

void ProductWorkflowNeighbours::launchExperienceProcess() {
  DesktopAppLauncher::launchExperienceProcess();
}

// Records the launch through the manager and drops its answer; launchDesktopApp drops the answer
// of launchOQV the same way.
void ProductWorkflowNeighbours::launchProduct() { (void)manager_.recordProductLaunch(); }

void ProductWorkflowNeighbours::launchDesktopApp(bool hideWindow, bool reinitSecondHelper) {
  (void)manager_.launchOQV(hideWindow, reinitSecondHelper);
}

// The Linux build has no Dock.
void ProductWorkflowNeighbours::hideDockIcon() {}

void ProductWorkflowNeighbours::loadOQVLaunchAgent() { DesktopAppLauncher::loadOQVLaunchAgent(); }

void ProductWorkflowNeighbours::launchAppViaOpen(const std::string& path) {
  // Opened with no arguments and no completion handler; a failure is only logged.
  if (!KIVOUtils::ProcessUtils::LaunchAppViaOpen(path, {}, nullptr))
    Log(kivo::ERROR, "Failed to open %s", path.c_str());
}

void ProductWorkflowNeighbours::startCleanupCopy() {
  ApplicationContext& context = Context();
  // The arguments come from the DMG mount point, this process's id, the source mode and the DMG
  // image path. An empty argument list starts nothing. A bundle path that cannot be found also
  // stops it without a log, and the start's answer is dropped.
  const std::vector<std::string> arguments =
      CleanupCopy::Arguments(context.getDmgMountPoint(), static_cast<long>(getpid()),
                             context.getInstallSourceMode(), context.getDmgImagePath());
  std::string bundle;
  if (arguments.empty() || !MainBundle::Path(bundle)) return;
  (void)CleanupCopy::Start(bundle, arguments);
}
