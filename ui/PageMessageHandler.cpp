/*
 * Dispatches each message the page sends to the program to a handler chosen by the message's name.
 * Process logs the message at trace level, with any proxy password masked, looks the name up in a
 * fixed table, and calls the handler with a PageMessage bundling the mediator, the application
 * neighbours and the raw data. Handlers parse JSON data where needed, send analytics through Zir
 * and Ingest, and change application state or the current UI action. Names not in the table are
 * dropped after logging.
 */
#include "ui/PageMessageHandler.h"

#include <json/value.h>

#include <map>
#include <regex>
#include <string>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/ProductInfo.h"
#include "app/ServiceHosts.h"
#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "ui/BrowserLinks.h"
#include "ui/SmsLinkRequest.h"
#include "ui/ViewMediatorBase.h"
#include "ui/ViewMediatorNeighbours.h"
#include "ui/ViewMessageJson.h"

namespace {

constexpr char kComponent[] = "ViewMediatorBase";
// Both the handler table and LoggedData use this name, so the masking always applies to the
// message that carries credentials.
constexpr char kProxyLogin[] = "proxyAlertLoginButtonClicked";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// One page message as its handler sees it.
struct PageMessage {
  ViewMediatorBase& mediator;
  ViewMediatorNeighbours& app;
  const std::string& data;
};
using Handler = void (*)(const PageMessage&);

void Ingest(const std::string& context, const std::string& subcategory, const std::string& type,
            const std::string& subtype, const std::string& value,
            const IngestWrapper::Fields& extra = {}) {
  IngestWrapper::getInstance()->sendEvent(context, subcategory, type, subtype, value, extra);
}

void Zir(const std::string& eventType) { ETSWrapper::getInstance()->sendServiceEvent(eventType); }

void Zir(const std::string& eventType, ETSWrapper::Params params) {
  ETSWrapper::getInstance()->sendServiceEvent(eventType, params);
}

// A carousel event's parameters, completed by the carousel client.
void ZirCarousel(const PageMessage& m, const std::string& eventType, ETSWrapper::Params params) {
  m.app.populateCarouselAnalyticsParam(params);
  Zir(eventType, std::move(params));
}

// The personal-data consent given with the button labelled `label`.
void SendConsent(const PageMessage& m, const std::string& label) {
  ETSWrapper::Params params = {
      {"locale", m.app.locale()}, {"oravoID", m.app.userEmail()}, {"consentButtonLabel", label}};
  ETSWrapper::getInstance()->sendDataCollectionConsentEvent(params, false);
}

// The data as the trace line shows it: the proxy password never reaches the log.
std::string LoggedData(const std::string& name, const std::string& data) {
  if (name != kProxyLogin) return data;
  Json::Value object;
  if (!ViewMessageJson::Parse(data, object) || !object.isObject()) return "****";
  for (const std::string& member : object.getMemberNames())
    if (StringUtils::ToLower(member) == "password") object[member] = "****";
  return KIVOUtils::JsonUtils::WriteCompact(object);
}

void CarouselLoadComplete(const PageMessage&) {
  ETSWrapper::getInstance()->sendCarouselLoadEvent(false);
  Ingest("rez-carousel-load-end", "Carousel", "render", "screen", "");
}

// Only the exact data "true" turns the override on; any other text, including "TRUE" or "", turns
// it off. The change is then synced to the other process.
void OverrideCrossButtonState(const PageMessage& m) {
  m.app.setCloseButtonOverride(m.data == "true");
  m.app.syncStateToOtherProcess();
}

// The chosen folder becomes the install location whether or not it can take
// the installation; the path alert then shows it, as a confirmation or as
// the reason it was refused.
void LocationChangeClicked(const PageMessage& m) {
  // The current location is passed as the starting point of the browse. browseForInstallPath
  // overwrites it with the chosen folder and fills errorNumber when it refuses the folder.
  std::string location = m.app.getInstallLocation();
  const std::string buttonTitle = m.mediator.getLocalizedString("Select");
  std::string errorNumber;
  const bool acceptable = m.app.browseForInstallPath(location, errorNumber, buttonTitle);
  m.app.setInstallLocation(location);
  if (acceptable) {
    Json::Value object;
    // When the data does not parse, the new location is already stored, but no alert is shown.
    if (!ViewMessageJson::Parse(m.data, object)) return;
    m.app.showPathError(ViewMessageJson::Text(object, "alertTitle"),
                        ViewMessageJson::Text(object, "alertText"), location, false, "");
    return;
  }
  // For a refused folder, the error number is mapped to title and message ids, and the alert is
  // shown with its flag set to true.
  std::string titleId, messageId;
  m.app.getInstallLocationErrorStrings(errorNumber, titleId, messageId);
  m.app.showPathError(titleId, messageId, location, true, "");
}

void OpenUrl(const PageMessage& m) { m.app.openUrl(m.data, true); }

void OpenFileUrl(const PageMessage& m) {
  std::string path = m.data;
  StringUtils::Replace(path, "\\", "/");
  m.app.openUrl("file:///" + path, true);
}

void OpenUrlInBrowser(const PageMessage& m) { BrowserLinks::Open(m.app, m.data); }

// Opens the card's URL first, then reports the same url, index and cardID both through the
// carousel event and through Ingest, as ui.sequence and qvi.screen_url.
void LearnMoreClicked(const PageMessage& m) {
  Json::Value object;
  if (!ViewMessageJson::Parse(m.data, object)) return;
  const std::string url = ViewMessageJson::Text(object, "url");
  const std::string index = ViewMessageJson::Text(object, "index");
  const std::string cardId = ViewMessageJson::Text(object, "cardID");
  m.app.openUrl(url, true);
  ZirCarousel(m, "rez-carousel-button",
              {{"rez-carousel-screen-url", url},
               {"rez-carousel-screen-index", index},
               {"rez-carousel-screen-id", cardId}});
  Ingest("rez-carousel-button", "Carousel", "click", "learn-more", cardId,
         {{"ui.sequence", index}, {"qvi.screen_url", url}});
}

void PiiLearnMoreClicked(const PageMessage&) { Zir("rez-pii-notice-learn-more"); }

void SendSms(const PageMessage& m) { SmsLinkRequest::Send(m.mediator, m.app, m.data); }

// A carousel card shown, or a dot under the carousel clicked.
void CarouselCardEvent(const PageMessage& m, const std::string& eventType, const std::string& type,
                       const std::string& subtype) {
  Json::Value object;
  if (!ViewMessageJson::Parse(m.data, object)) return;
  const std::string index = ViewMessageJson::Text(object, "index");
  const std::string cardId = ViewMessageJson::Text(object, "cardID");
  ZirCarousel(m, eventType,
              {{"rez-carousel-screen-index", index}, {"rez-carousel-screen-id", cardId}});
  Ingest(eventType, "Carousel", type, subtype, cardId, {{"ui.sequence", index}});
}

void CarouselCardDisplayed(const PageMessage& m) {
  CarouselCardEvent(m, "rez-carousel-card-displayed", "render", "card");
}

void CarouselDotClicked(const PageMessage& m) {
  CarouselCardEvent(m, "rez-carousel-dots", "click", "dot");
}

// timeOut and errorURL are passed through as text, with "" for a missing member, to both analytics
// calls.
void DefaultContentShown(const PageMessage& m) {
  Json::Value object;
  if (!ViewMessageJson::Parse(m.data, object)) return;
  const std::string timeOut = ViewMessageJson::Text(object, "timeOut");
  const std::string errorUrl = ViewMessageJson::Text(object, "errorURL");
  Zir("default-content-shown", {{"isTimeOut", timeOut}, {"errorURL", errorUrl}});
  Ingest("default-content-shown", "Carousel", "render", "screen", "default-content",
         {{"event.error_code", timeOut}, {"event.error_desc", errorUrl}});
}

// Under the test switch the welcome screen asks for elevation itself. The
// page leaves the welcome screen when it sends the click, so a refusal shows
// it again, as it was, for another click.
void WelcomeContinueButtonClick(const PageMessage& m) {
  // The switch read here also selects the Ingest subcategory below: "Elevation+SSO+PII" when it is
  // on and "SSO" when it is off.
  const bool elevationFirst = m.app.productInfo().IsTestSwitchOn("gswb8", true);
  const std::string label = m.mediator.getLocalizedString("Continue");
  // Consent is sent only while the mediator says the personal-data notice is shown, using the
  // localized "Continue" label.
  if (m.mediator.isShowPIINotice()) SendConsent(m, label);
  Zir("rez-welcome-continue-clicked");
  Ingest("rez-welcome-continue-clicked", elevationFirst ? "Elevation+SSO+PII" : "SSO", "click",
         "continue", label);
  // When the switch is on and sendToMessageGateway returns false, the state is left unchanged. The
  // welcome screen is shown again with the mediator's current flags.
  if (elevationFirst && !m.app.sendToMessageGateway()) {
    Log(kivo::ERROR, "%s", "User cancelled on elevation permission.");
    m.mediator.showWelcomeScreen(m.mediator.isShowElevationInfo(), m.mediator.isShowSSOInfo(),
                                 m.mediator.isShowPIINotice());
    return;
  }
  m.app.setState(START_SIGNIN_WORKFLOW);
}

// The answers are stored before the state changes, and the selection events are sent last, after
// the continue event.
void SurveyContinueButtonClicked(const PageMessage& m) {
  m.app.setSurveyAnswers(m.data);
  m.app.setState(SURVEY_SCREEN_SHOWN);
  Zir("rez-survey-continue");
  m.app.sendSurveySelectionEvents();
}

// Data that does not parse changes nothing. Any signInClicked value other than "true", including a
// missing one, goes straight to the main screen.
void TestAppContinueButtonClicked(const PageMessage& m) {
  Json::Value object;
  if (!ViewMessageJson::Parse(m.data, object)) return;
  if (ViewMessageJson::Text(object, "signInClicked") != "true") {
    m.app.setState(SHOW_MAIN_SCREEN);
    return;
  }
  m.app.setTestSignIn(true);
  const std::string environment = ViewMessageJson::Text(object, "environment");
  // An environment is applied only when one is given; otherwise sign-in starts with whatever
  // environment is already set.
  if (!environment.empty()) {
    m.app.productInfo().SetEnvironment(environment);
    m.app.initSignInEnvironment(environment);
  }
  m.app.setState(START_SIGNIN_WORKFLOW);
}

// Only a start page on the maker's own web site is opened.
bool IsMakerStartPage(const std::string& url) {
  std::string domain = ServiceHosts::MakerWebDomain();
  StringUtils::Replace(domain, ".", "\\.");
  try {
    const std::regex pattern(
        "^(http://www.|https://www.|http://|https://)?[a-z0-9-._]+([-.]" + domain + ")(/.*)?$",
        std::regex::ECMAScript);
    return std::regex_match(url, pattern);
  } catch (const std::regex_error&) {
    return false;
  }
}

void OpenStartPage(const PageMessage& m) {
  ProductInfo& product = m.app.productInfo();
  // Nothing is opened unless the cohort is exactly "cohort1"; an empty or invalid URL is logged
  // and skipped.
  if (product.GetOpusCohort() != "cohort1") return;
  const std::string url = product.GetOpusUrl();
  if (url.empty() || !IsMakerStartPage(url)) {
    Log(kivo::ERROR, "Invalid opusUrl : %s", url.c_str());
    return;
  }
  std::string jumpUrl;
  // The jump URL is used only when getJumpUrl succeeds and returns something non-empty; otherwise
  // the checked start page URL itself is opened.
  if (m.app.getJumpUrl(url, "qvHome", m.app.locale(), jumpUrl) && !jumpUrl.empty())
    m.app.openUrl(jumpUrl, false);
  else
    m.app.openUrl(url, false);
}

void PiiContinueButtonClicked(const PageMessage& m) {
  // The state is set first, then consent is sent with the localized "StartInstalling" label, and
  // the start page is tried last.
  m.app.setState(PII_SCREEN_SHOWN);
  const std::string label = m.mediator.getLocalizedString("StartInstalling");
  SendConsent(m, label);
  Ingest("rez-pii-notice-continue", "PII", "click", "accept", label);
  OpenStartPage(m);
}

void CancelButtonClicked(const PageMessage& m) {
  m.app.setCurrentUIAction(UI_ACTION_CLOSE_REQUESTED);
}

// The page's data, such as the chosen feedback reason, is reported as the Ingest value before the
// quit is confirmed.
void QuitConfirmationYesClicked(const PageMessage& m) {
  Ingest("", "", "click", "feedback", m.data);
  m.app.setQuitConfirmed(true);
  m.app.setCurrentUIAction(UI_ACTION_QUIT_CONFIRMED);
}

void QuitConfirmationNoClicked(const PageMessage& m) {
  Ingest("", "", "click", "continue-installation", m.data);
  m.app.setCurrentUIAction(UI_ACTION_QUIT_DECLINED);
}

void RetryClicked(const PageMessage& m) { m.app.setCurrentUIAction(UI_ACTION_RETRY); }

void LocationRetryClicked(const PageMessage& m) {
  m.app.setCurrentUIAction(UI_ACTION_LOCATION_RETRY);
}

// Data that does not parse leaves both the credentials and the UI action unchanged. rememberMe is
// true only for the exact text "true".
void ProxyAlertLoginButtonClicked(const PageMessage& m) {
  Json::Value object;
  if (!ViewMessageJson::Parse(m.data, object)) return;
  m.app.setProxyCredentials(ViewMessageJson::Text(object, "userName"),
                            ViewMessageJson::Text(object, "password"),
                            ViewMessageJson::Text(object, "rememberMe") == "true");
  m.app.setCurrentUIAction(UI_ACTION_PROXY_CREDENTIALS);
}

// Built once on the first call as a function-local static. Both "openUrlInBrowser" and
// "searchMirelInBrowser" go to the same handler.
const std::map<std::string, Handler>& Handlers() {
  static const std::map<std::string, Handler> handlers = {
      {"carouselLoadComplete", &CarouselLoadComplete},
      {"overrideCrossButtonState", &OverrideCrossButtonState},
      {"locationChangeClicked", &LocationChangeClicked},
      {"locationRetryClicked", &LocationRetryClicked},
      {"openurl", &OpenUrl},
      {"openUrlInBrowser", &OpenUrlInBrowser},
      {"searchMirelInBrowser", &OpenUrlInBrowser},
      {"openFileURL", &OpenFileUrl},
      {"learnMoreClicked", &LearnMoreClicked},
      {"piiLearnMoreClicked", &PiiLearnMoreClicked},
      {"sendSMS", &SendSms},
      {"carouselCardDisplayed", &CarouselCardDisplayed},
      {"carouselDotClicked", &CarouselDotClicked},
      {"defaultContentShown", &DefaultContentShown},
      {"welcomeContinueButtonClick", &WelcomeContinueButtonClick},
      {"surveyContinueButtonClicked", &SurveyContinueButtonClicked},
      {"testAppContinueButtonClicked", &TestAppContinueButtonClicked},
      {"piiContinueButtonClicked", &PiiContinueButtonClicked},
      {"cancelButtonClicked", &CancelButtonClicked},
      {"quitConfirmationYesClicked", &QuitConfirmationYesClicked},
      {"quitConfirmationNoClicked", &QuitConfirmationNoClicked},
      {"retryClicked", &RetryClicked},
      {kProxyLogin, &ProxyAlertLoginButtonClicked},
  };
  return handlers;
}

}  // namespace

void PageMessageHandler::Process(ViewMediatorBase& mediator, ViewMediatorNeighbours& app,
                                 const std::string& name, const std::string& data) {
  // Every message is logged, including ones with no handler, with the data passed through
  // LoggedData first.
  Log(kivo::TRACE, "Processing message from view: %s data:%s", name.c_str(),
      LoggedData(name, data).c_str());
  const auto found = Handlers().find(name);
  // A name with no handler is ignored without any further log.
  if (found == Handlers().end()) return;
  found->second(PageMessage{mediator, app, data});
}
