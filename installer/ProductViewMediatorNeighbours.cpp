/*
 * Implements the view mediator's neighbour interface by forwarding each call to the application
 * context or to an object it owns: the workflow manager, user profile, survey and carousel
 * managers, products data, async install manager and message gateway. It also uses the external
 * browser launcher singleton, process utilities and a folder chooser. Only a reference to the
 * context is held, so nothing here caches state. A few calls combine steps. Ending with an error
 * and storing progress each sync the workflow to the other process afterwards. The device
 * authorize address is built from the current locale and context id. Products data and the message
 * gateway may be absent and are checked.
 */
#include "installer/ProductViewMediatorNeighbours.h"

#include "foundation/utils/ProcessUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/AsyncProductInstallManager.h"
#include "installer/ExternalBrowserLauncher.h"
#include "installer/InstallLocationChoice.h"
#include "installer/ProductsData.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGateway.h"
#include "services/PersonalizedCarouselManager.h"
#include "services/SurveyManager.h"
#include "services/VEKUserProfile.h"
#include "ui/FolderChooserDialog.h"

ProductViewMediatorNeighbours::ProductViewMediatorNeighbours(ApplicationContext& context)
    : context_(context) {}

// Starting the workflow goes through the context itself, not through the workflow manager.
bool ProductViewMediatorNeighbours::startWorkflow() { return context_.startWorkflow(); }

uint32_t ProductViewMediatorNeighbours::getState() {
  return context_.getWorkflowManager()->getState();
}

uint32_t ProductViewMediatorNeighbours::getCurrentScreen() {
  return context_.getWorkflowManager()->getCurrentScreen();
}

void ProductViewMediatorNeighbours::setCurrentScreen(uint32_t screen) {
  context_.getWorkflowManager()->setCurrentScreen(screen);
}

void ProductViewMediatorNeighbours::setState(uint32_t state) {
  context_.getWorkflowManager()->setState(state);
}

void ProductViewMediatorNeighbours::setCurrentUIAction(int action) {
  context_.getWorkflowManager()->setCurrentUIAction(action);
}

std::string ProductViewMediatorNeighbours::getInstallLocation() {
  return context_.getWorkflowManager()->getInstallLocation();
}

void ProductViewMediatorNeighbours::setInstallLocation(const std::string& location) {
  context_.getWorkflowManager()->setInstallLocation(location);
}

void ProductViewMediatorNeighbours::setQuitConfirmed(bool confirmed) {
  context_.getWorkflowManager()->setQuitConfirmed(confirmed);
}

void ProductViewMediatorNeighbours::setCloseButtonOverride(bool override) {
  context_.getWorkflowManager()->setCloseButtonOverride(override);
}

void ProductViewMediatorNeighbours::syncStateToOtherProcess() {
  context_.getWorkflowManager()->syncStateToOtherProcess();
}

void ProductViewMediatorNeighbours::showPathError(const std::string& title, const std::string& text,
                                                  const std::string& installLocation,
                                                  bool incorrectLocation,
                                                  const std::string& errorParam) {
  context_.getWorkflowManager()->showPathError(title, text, installLocation, incorrectLocation,
                                               errorParam);
}

void ProductViewMediatorNeighbours::getInstallLocationErrorStrings(const std::string& errorNumber,
                                                                   std::string& titleId,
                                                                   std::string& messageId) {
  // This is a static lookup on WorkflowManager that maps an error number to title and message ids,
  // so it needs no manager instance.
  WorkflowManager::getInstallLocationErrorStrings(errorNumber, titleId, messageId);
}

void ProductViewMediatorNeighbours::onInstallFailed(uint32_t errorCode, bool retry) {
  context_.getWorkflowManager()->onInstallFailed(errorCode, retry);
}

void ProductViewMediatorNeighbours::showError(const std::string& errorType, int buttonKind,
                                              const std::string& errorCode,
                                              const std::string& errorParam,
                                              const std::string& errorTitle,
                                              const std::string& moreInfoLink,
                                              bool appendParamsAtEnd) {
  context_.getWorkflowManager()->showError(errorType, buttonKind, errorCode, errorParam, errorTitle,
                                           moreInfoLink, appendParamsAtEnd);
}

void ProductViewMediatorNeighbours::endWorkflowWithError(uint32_t errorCode,
                                                         const std::string& detail) {
  WorkflowManager* manager = context_.getWorkflowManager();
  // `detail` is passed as a C string that is valid only for the duration of this call. The error
  // is recorded before the sync below, so the state sent to the other process already contains it.
  manager->endWithError(errorCode, detail.c_str());
  manager->syncStateToOtherProcess();
}

void ProductViewMediatorNeighbours::storeProgress(int32_t minutesLeftMin, int32_t minutesLeftMax,
                                                  int32_t progress) {
  WorkflowManager* manager = context_.getWorkflowManager();
  // The minute bounds become unsigned for setProgress while progress stays signed; a value such as
  // 5 passes through unchanged.
  manager->setProgress(static_cast<uint32_t>(minutesLeftMin), static_cast<uint32_t>(minutesLeftMax),
                       progress);
  // Progress is synced only after it is stored, so the other process receives the new values.
  manager->syncProgressToOtherProcess();
}

bool ProductViewMediatorNeighbours::isAsyncInstallSupported() {
  return context_.getAsyncProductInstallManager()->IsAsyncInstallSupported();
}

std::string ProductViewMediatorNeighbours::locale() { return context_.getLocale(); }

bool ProductViewMediatorNeighbours::isAdministrator() { return context_.isAdministrator(); }

bool ProductViewMediatorNeighbours::isTestWorkflow() { return context_.isTestWorkflow(); }

int32_t ProductViewMediatorNeighbours::installSourceMode() {
  return context_.getInstallSourceMode();
}

void ProductViewMediatorNeighbours::getProxyCredentials(std::string& user, std::string& password,
                                                        bool& remember) {
  context_.getProxyCredentials(user, password, remember);
}

void ProductViewMediatorNeighbours::setProxyCredentials(const std::string& user,
                                                        const std::string& password,
                                                        bool remember) {
  context_.setProxyCredentials(user, password, remember);
}

void ProductViewMediatorNeighbours::setTestSignIn(bool testSignIn) {
  context_.setTestSignIn(testSignIn);
}

bool ProductViewMediatorNeighbours::sendToMessageGateway() {
  return context_.sendToMessageGateway();
}

ProductInfo& ProductViewMediatorNeighbours::productInfo() { return context_.getProductInfo(); }

// Reads the currently signed-in user at each call and returns a copy of the string.
std::string ProductViewMediatorNeighbours::userEmail() {
  return context_.getUserProfile().signedInUser().email;
}

std::string ProductViewMediatorNeighbours::accessToken() {
  return context_.getUserProfile().signedInUser().accessToken;
}

std::string ProductViewMediatorNeighbours::signInClientId() {
  return context_.getUserProfile().clientId;
}

void ProductViewMediatorNeighbours::initSignInEnvironment(const std::string& environment) {
  context_.getUserProfile().initEnvironment(environment);
}

std::string ProductViewMediatorNeighbours::deviceAuthorizeUrl() {
  // The locale and the product's context id are read afresh at each call, so the address follows
  // any change made to either beforehand.
  return context_.getUserProfile().getDeviceAuthorizeUrl(context_.getLocale(),
                                                         context_.getProductInfo().GetContextId());
}

std::string ProductViewMediatorNeighbours::signInRedirectOrigin() {
  // Only one trailing '/' is removed: a value ending in "//" keeps one slash, and a value without
  // a slash, or an empty one, comes back unchanged. The test expects the authorize address's
  // redirect_uri to equal this origin plus '/'.
  std::string origin = VEKUserProfile::kSignInRedirectUrl;
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

bool ProductViewMediatorNeighbours::openUrlInExternalBrowser(const std::string& url) {
  // The launcher is a process-wide singleton, not an object the context owns.
  return ExternalBrowserLauncher::getInstance()->openUrlInExternalBrowser(url);
}

void ProductViewMediatorNeighbours::setDeviceToken(const std::string& token) {
  // The token is assigned directly to the profile without any check; it is used by later sign-in
  // calls that read the profile.
  context_.getUserProfile().deviceToken = token;
}

bool ProductViewMediatorNeighbours::getDeviceTokenFromCode(const std::string& code) {
  return context_.getUserProfile().getDeviceTokenFromCode(code);
}

bool ProductViewMediatorNeighbours::getWebSsoUrls(std::string& internalUrl,
                                                  std::string& externalUrl) {
  return context_.getUserProfile().getWebSsoUrls(internalUrl, externalUrl);
}

bool ProductViewMediatorNeighbours::getJumpUrl(const std::string& url, const std::string& target,
                                               const std::string& locale, std::string& jumpUrl) {
  return context_.getUserProfile().getJumpUrl(url, target, locale, jumpUrl);
}

void ProductViewMediatorNeighbours::setSurveyAnswers(const std::string& data) {
  context_.getSurveyManager()->setSurveyAnswers(data);
}

void ProductViewMediatorNeighbours::sendSurveySelectionEvents() {
  context_.getSurveyManager()->sendSurveySelectionEvents();
}

std::string ProductViewMediatorNeighbours::getUrlFromTarvik() {
  return context_.getCarouselManager()->getUrlFromTarvik();
}

void ProductViewMediatorNeighbours::populateCarouselAnalyticsParam(
    std::map<std::string, std::string>& params) {
  context_.getCarouselManager()->populateCarouselAnalyticsParam(params);
}

std::string ProductViewMediatorNeighbours::getSystemRequirementURL() {
  ProductsData* data = context_.getProductsData();
  // Without products data the answer is an empty string instead of a lookup.
  return data == nullptr ? "" : data->getSystemRequirementURL();
}

// The folder chooser runs on the main thread; the choice is then checked as
// an install location.
bool ProductViewMediatorNeighbours::browseForInstallPath(std::string& path,
                                                         std::string& errorNumber,
                                                         const std::string& buttonTitle) {
  // The dialog lives only for this call. InstallLocationChoice fills `path` and `errorNumber` and
  // decides the result. The test shows that without a display the choice counts as cancelled and
  // the location is kept.
  FolderChooserDialog dialog;
  return InstallLocationChoice::BrowseForInstallPath(path, errorNumber, buttonTitle, dialog);
}

bool ProductViewMediatorNeighbours::openUrl(const std::string& url, bool addTrackingQuery) {
  // The tracking flag is passed through unchanged to the process utility that opens the address.
  return KIVOUtils::ProcessUtils::OpenURL(url, addTrackingQuery);
}

// Every message a builder sends in a process without a page.
void ProductViewMediatorNeighbours::relayToOtherProcess(const std::string& name,
                                                        const std::string& data, bool fromView) {
  // Without a message gateway the message is dropped silently; `fromView` tells the gateway which
  // side it came from.
  if (MessageGateway* gateway = context_.getMessageGateway())
    gateway->sendMessageToOtherViewMediator(name, data, fromView);
}
