#include "installer/ProductViewMediatorNeighbours.h"

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/ProductsData.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGateway.h"

namespace {

constexpr char kComponent[] = "ViewMediatorBase";

// An operation whose subsystem is not part of this build.
void LogUnavailable(const char* operation) {
  LogComponent(kivo::ERROR, kComponent, "", "%s is not available in this build", operation);
}

}  // namespace

ProductViewMediatorNeighbours::ProductViewMediatorNeighbours(ApplicationContext& context)
    : context_(context) {}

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
  WorkflowManager::getInstallLocationErrorStrings(errorNumber, titleId, messageId);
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

std::string ProductViewMediatorNeighbours::userEmail() { return context_.getUserProfile().email; }

std::string ProductViewMediatorNeighbours::accessToken() {
  return context_.getUserProfile().accessToken;
}

std::string ProductViewMediatorNeighbours::signInClientId() {
  return context_.getUserProfile().clientId;
}

void ProductViewMediatorNeighbours::initSignInEnvironment(const std::string& environment) {
  context_.getUserProfile().initEnvironment(environment);
}

// Without the identity service's jump end point the caller opens the plain URL.
bool ProductViewMediatorNeighbours::getJumpUrl(const std::string&, const std::string&,
                                               const std::string&, std::string&) {
  LogUnavailable("VEKUserProfile::getJumpUrl");
  return false;
}

void ProductViewMediatorNeighbours::setSurveyAnswers(const std::string&) {
  LogUnavailable("SurveyManager::setSurveyAnswers");
}

void ProductViewMediatorNeighbours::sendSurveySelectionEvents() {
  LogUnavailable("SurveyManager::sendSurveySelectionEvents");
}

std::string ProductViewMediatorNeighbours::getUrlFromTarvik() {
  LogUnavailable("PersonalizedCarouselManager::getUrlFromTarvik");
  return "";
}

void ProductViewMediatorNeighbours::populateCarouselAnalyticsParam(
    std::map<std::string, std::string>&) {
  LogUnavailable("PersonalizedCarouselManager::populateCarouselAnalyticsParam");
}

std::string ProductViewMediatorNeighbours::getSystemRequirementURL() {
  ProductsData* data = context_.getProductsData();
  return data == nullptr ? "" : data->getSystemRequirementURL();
}

// There is no window to run a chooser on yet: the location stays as it was.
bool ProductViewMediatorNeighbours::browseForInstallPath(std::string&, std::string&,
                                                         const std::string&) {
  LogUnavailable("BrowseForInstallPath");
  return false;
}

bool ProductViewMediatorNeighbours::openUrl(const std::string& url, bool addTrackingQuery) {
  return KIVOUtils::ProcessUtils::OpenURL(url, addTrackingQuery);
}

// Every message a builder sends in a process without a page.
void ProductViewMediatorNeighbours::relayToOtherProcess(const std::string& name,
                                                        const std::string& data, bool fromView) {
  if (MessageGateway* gateway = context_.getMessageGateway())
    gateway->sendMessageToOtherViewMediator(name, data, fromView);
}
