/*
 * Builds each program-to-page message as a name plus a data string and hands it to the virtual
 * sendMessageToView, so the derived mediator decides how it reaches the page. Builders that show a
 * screen first record it through the neighbours' setCurrentScreen, and some also record ETS and
 * ingest events. showWelcomeScreen keeps its three flags in atomics. showQuitConfirmation later
 * reads them, together with the neighbours' current screen, to pick the feedback options, so the
 * options follow the last welcome screen shown, or all-false flags if none was. Messages coming
 * back from the page go to PageMessageHandler, SmsLinkRequest and BrowserLinks.
 */
#include "ui/ViewMediatorBase.h"

#include <json/value.h>

#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ProductInfo.h"
#include "app/workflow/WorkflowState.h"
#include "ui/BrowserLinks.h"
#include "ui/PageMessageHandler.h"
#include "ui/SmsLinkRequest.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageJson.h"
#include "ui/ViewMessageParams.h"

namespace {

// Returns the flag as text, so most builders put "true" or "false" into their data as JSON
// strings; showWelcomeScreen and the feedback switch of showQuitConfirmation put bare JSON
// booleans instead, and the page has to read each as it is sent.
const char* FlagText(bool flag) { return flag ? "true" : "false"; }

void Ingest(const std::string& context, const std::string& subcategory, const std::string& type,
            const std::string& subtype) {
  // Leaves the last two arguments of sendEvent empty for every event sent from this file.
  IngestWrapper::getInstance()->sendEvent(context, subcategory, type, subtype, "", {});
}

// What the quit confirmation offers the user to say about leaving, by the
// screen being left and, on the welcome screen, by what that screen showed.
std::vector<std::string> FeedbackOptions(uint32_t screen, bool sso, bool elevation, bool notice) {
  // NO_SCREEN and the listed spinner screens share the list that still offers InstallDifferentApp;
  // any screen not listed, MAIN_SCREEN and LAUNCH_SCREEN among them, takes the default list
  // without it.
  switch (screen) {
    case NO_SCREEN:
    case SPINNER_BEFORE_WELCOME_SCREEN:
    case SPINNER_BETWEEN_WELCOME_RIVO:
    case SPINNER_BEFORE_RIVO_TYPE3:
    case SPINNER_BEFORE_WEBSSO_POLLING_SCREEN:
      return {"InstallerStuck", "TakingTooLong", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    case WELCOME_SCREEN: {
      std::vector<std::string> options;
      if (sso) options.insert(options.end(), {"NoOravoID", "CantRememberOravoID"});
      if (elevation) options.push_back("DontKnowAdmin");
      // NoPermissions is added only when elevation is shown without SSO; with both shown,
      // DontKnowAdmin is the only elevation option.
      if (elevation && !sso) options.push_back("NoPermissions");
      if (notice) options.push_back("NoDataCollected");
      options.push_back("InstallDifferentApp");
      // ChangedMind is dropped only when both elevation and SSO were shown. For example, elevation
      // alone gives DontKnowAdmin, NoPermissions, InstallDifferentApp, ChangedMind, SomethingElse.
      if (!(elevation && sso)) options.push_back("ChangedMind");
      options.push_back("SomethingElse");
      return options;
    }
    case RIVO_SCREEN:
      return {"NoOravoID", "CantRememberOravoID", "InstallDifferentApp", "ChangedMind",
              "SomethingElse"};
    case SURVEY_SCREEN:
    case PII_SCREEN:
      return {"NoDataCollected", "ChangedMind", "SomethingElse"};
    default:
      return {"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  }
}

}  // namespace

ViewMediatorBase::ViewMediatorBase(ViewMediatorNeighbours& neighbours) : neighbours_(neighbours) {}

ViewMediatorBase::~ViewMediatorBase() = default;

// These window operations do nothing by default, and getLocalizedString returns "", so a derived
// mediator that overrides none of them still builds and sends every message.
void ViewMediatorBase::quit() {}

void ViewMediatorBase::showSignIn() {}

std::string ViewMediatorBase::getLocalizedString(const std::string& /*key*/) { return ""; }

void ViewMediatorBase::showWindow(const std::string& /*title*/) {}

void ViewMediatorBase::hideWindow() {}

void ViewMediatorBase::setProxyCredentials(const std::string& /*user*/,
                                           const std::string& /*password*/) {}

void ViewMediatorBase::showSpinnerScreen() { sendMessageToView("showSpinnerScreen", ""); }

void ViewMediatorBase::showWebSSOPollingScreen() {
  sendMessageToView("showWebSSOPollingScreen", "");
}

void ViewMediatorBase::showWelcomeScreen(bool showElevationInfo, bool showSSOInfo,
                                         bool showPIINotice) {
  // The stored flags outlive this call. They decide the welcome options of a later
  // showQuitConfirmation until the next showWelcomeScreen, or clearShowSSOInfo, changes them.
  neighbours_.setCurrentScreen(WELCOME_SCREEN);
  showElevationInfo_.store(showElevationInfo);
  showSSOInfo_.store(showSSOInfo);
  showPIINotice_.store(showPIINotice);
  Json::Value object(Json::objectValue);
  object["showElevationInfo"] = showElevationInfo;
  object["showSSOInfo"] = showSSOInfo;
  object["showPIINotice"] = showPIINotice;
  sendMessageToView("showWelcomeScreen", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showSurveyScreen(int alreadyFilledCount) {
  neighbours_.setCurrentScreen(SURVEY_SCREEN);
  ETSWrapper::Params params = {
      {"survey-common-questions-skipped", FlagText(alreadyFilledCount == 1)}};
  ETSWrapper::getInstance()->sendServiceEvent("rez-survey", params);
  Ingest("rez-survey", "Survey", "render", "survey");
  Json::Value object(Json::objectValue);
  object["surveyQuestionsAlreadyFilled"] = std::to_string(alreadyFilledCount);
  sendMessageToView("showSurveyScreen", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showPiiScreen() {
  neighbours_.setCurrentScreen(PII_SCREEN);
  ETSWrapper::getInstance()->sendServiceEvent("rez-pii-notice");
  Ingest("rez-pii-notice", "PII", "render", "screen");
  sendMessageToView("showPiiScreen", "");
}

void ViewMediatorBase::showMainScreen() {
  neighbours_.setCurrentScreen(MAIN_SCREEN);
  Json::Value object(Json::objectValue);
  object["tarvikActionUrl"] = neighbours_.getUrlFromTarvik();
  ETSWrapper::getInstance()->sendServiceEvent("rez-window-load");
  // The ingest subcategory here is the install type name, unlike the fixed "Survey" and "PII" of
  // the other screens.
  Ingest("rez-window-load", IngestWrapper::getInstance()->getInstallTypeName(), "render", "screen");
  ProductInfo& product = neighbours_.productInfo();
  object["showCarousel"] = FlagText(product.ShowCarousel());
  // The page refreshes its progress faster for the desktop app's own install.
  object["progressUpdateTime"] = product.IsHubAppSapCode() ? "200" : "1000";
  sendMessageToView("showMainScreen", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showErrorAlert(const std::string& errorType, int buttonKind,
                                      const std::string& errorCode, const std::string& errorParam,
                                      const std::string& errorTitle,
                                      const std::string& moreInfoLink, bool appendParamsAtEnd) {
  Json::Value object(Json::objectValue);
  object["errorType"] = errorType;
  object["errorTitle"] = errorTitle;
  object["errorCode"] = errorCode;
  object["errorParam"] = errorParam;
  object["moreInfoLink"] = moreInfoLink;
  object["systemRequirementURL"] = neighbours_.getSystemRequirementURL();
  // Exactly one show flag is true for buttonKind 1 to 4. For example, 2 gives showRetry "true" and
  // the other three "false", while 0, 5 or -1 leave all four "false".
  object["showOpen"] = FlagText(buttonKind == 1);
  object["showRetry"] = FlagText(buttonKind == 2);
  object["showContinue"] = FlagText(buttonKind == 3);
  object["showYes"] = FlagText(buttonKind == 4);
  object["appendParamsAtEnd"] = FlagText(appendParamsAtEnd);
  sendMessageToView("showErrorAlert", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showPathErrorAlert(const std::string& alertTitle,
                                          const std::string& alertText,
                                          const std::string& installLocation,
                                          bool incorrectLocation, const std::string& errorParam) {
  Json::Value object(Json::objectValue);
  object["alertTitle"] = alertTitle;
  object["alertText"] = alertText;
  object["installLocation"] = installLocation;
  object["errorParam"] = errorParam;
  object["showAlertIcon"] = "true";
  object["incorrectLocation"] = FlagText(incorrectLocation);
  sendMessageToView("showPathErrorAlert", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showCompatibilityErrorAlert(const std::string& data) {
  // The data goes out unparsed and unchanged, so the caller must already have it in the form the
  // page reads.
  sendMessageToView("showCompatibilityErrorAlert", data);
}

void ViewMediatorBase::showProxyAlert() {
  // The test expects the ETS proxy-mode record only for the first alert, while this message is
  // sent on every call.
  ETSWrapper::getInstance()->sendProxyModeEvent();
  sendMessageToView("showProxyAlert", "");
}

void ViewMediatorBase::updateOQVProgress(unsigned int progress, bool cancelEnabled) {
  // The progress messages use ViewMessageParams, whose output, unlike ViewMessageJson::Write's,
  // ends without a newline. Every value is a quoted string, numbers too, e.g. "57".
  ViewMessageParams params;
  params.setQuoted("isCancelEnabled", FlagText(cancelEnabled));
  params.setQuoted("progress", std::to_string(progress));
  sendMessageToView("updateOQVProgress", params.toJson());
}

void ViewMediatorBase::updateProductProgress(unsigned int progress) {
  ViewMessageParams params;
  params.setQuoted("progress", std::to_string(progress));
  sendMessageToView("updateProductProgress", params.toJson());
}

void ViewMediatorBase::updateOQVInstallWeightage(const std::string& oqvSize,
                                                 unsigned int weightage) {
  ViewMessageParams params;
  params.setQuoted("oqvSize", oqvSize);
  // A zero weightage leaves the key out entirely, while oqvSize is always set, even when it is
  // empty.
  if (weightage != 0) params.setQuoted("weightage", std::to_string(weightage));
  sendMessageToView("updateOQVInstallWeightage", params.toJson());
}

void ViewMediatorBase::updateCancelButtonState(bool enabled) {
  ViewMessageParams params;
  params.setQuoted("enabled", FlagText(enabled));
  sendMessageToView("updateCancelButtonState", params.toJson());
}

void ViewMediatorBase::showQuitConfirmation() {
  Json::Value object(Json::objectValue);
  object["isMessageFromNative"] = "true";
  // This field is a bare JSON boolean, not FlagText's string.
  object["showQuitConfirmationFeedback"] = neighbours_.productInfo().IsTestSwitchOn("gswb8", true);
  Json::Value options(Json::arrayValue);
  // The options depend on the screen recorded now and on the welcome flags as last stored, not on
  // what the page currently shows.
  for (const std::string& option : FeedbackOptions(neighbours_.getCurrentScreen(), isShowSSOInfo(),
                                                   isShowElevationInfo(), isShowPIINotice()))
    options.append(option);
  object["feedbackOptions"] = options;
  Ingest("", "", "render", "feedback");
  sendMessageToView("showQuitConfirmation", ViewMessageJson::Write(object));
}

void ViewMediatorBase::showQuittingScreen() { sendMessageToView("showQuittingScreen", ""); }

void ViewMediatorBase::showLaunchingProductScreen() {
  neighbours_.setCurrentScreen(LAUNCH_SCREEN);
  sendMessageToView("showLaunchingProductScreen", "");
}

void ViewMediatorBase::showDefaultContent(const std::string& errorURL) {
  ViewMessageParams params;
  params.setQuoted("errorURL", errorURL);
  sendMessageToView("showDefaultContent", params.toJson());
}

void ViewMediatorBase::processMessageFromView(const std::string& name, const std::string& data) {
  // Passes this mediator and the neighbours, so the handler can answer through the virtual
  // operations and reach the application.
  PageMessageHandler::Process(*this, neighbours_, name, data);
}

void ViewMediatorBase::sendSMS(const std::string& data) {
  SmsLinkRequest::Send(*this, neighbours_, data);
}

void ViewMediatorBase::openUrlInBrowser(const std::string& data) {
  BrowserLinks::Open(neighbours_, data);
}
