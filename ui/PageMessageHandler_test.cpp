/*
 * Table-driven tests send one page message at a time through a RecordingViewMediator built over a
 * FakeViewMediatorNeighbours, then compare each recorded effect with what the case lists: the
 * workflow state, the UI action, both analytics streams, the fake's calls and opened URLs, and
 * what went back to the page. RunCase builds a fresh fake and mediator for each case and runs the
 * case's arrange step. It then clears the calls and sent messages, so only the message's own
 * effects are compared. Analytics are read from RecordedAnalytics and log lines from
 * ComponentLogCapture, both held in scope while the message is delivered.
 */
#include "ui/PageMessageHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "ui/testing/FakeViewMediatorNeighbours.h"
#include "ui/testing/RecordedAnalytics.h"
#include "ui/testing/RecordingViewMediator.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::FakeViewMediatorNeighbours;
using testing_support::RecordedAnalytics;
using testing_support::RecordingViewMediator;
using Strings = std::vector<std::string>;
using Fake = FakeViewMediatorNeighbours;

// Cases that expect no workflow state compare the fake's state with its own unset marker, so any
// state the handler sets fails them.
constexpr uint32_t kNoState = Fake::kNotSet;
// Cases that expect no UI action compare the fake's uiAction with -1.
constexpr int kNoAction = -1;
// Start page used by the cohort cases: when the fake gives no jump URL, this address is opened as
// it stands, with no tracking suffix.
constexpr char kStartPage[] = "https://www.quorvane.example/start";
// Label, locale and ID appended to the notice-continue event. The label is the dictionary's
// StartInstalling text; the locale and ID come from the fake.
constexpr char kConsentTail[] =
    " consentButtonLabel=Start installing locale=en_US oravoID=user@mail.example";

// With these run facts, the welcome click goes through sendToMessageGateway first, and its ingest
// entry carries the workflow name Elevation+SSO+PII instead of SSO.
void ElevationSwitchOn(Fake& app) { app.product.SetRunFacts("en_US", std::string("gswb8")); }

// Sets the two product values read on piiContinueButtonClicked. In these tests only cohort1 led to
// getJumpUrl and an opened page, while cohort2 opened nothing.
void Cohort(Fake& app, const std::string& cohort, const std::string& url) {
  app.product.SetValue("opus_cohort", cohort);
  app.product.SetValue("opus_url", url);
}

// The effects of one page message on the workflow, the context, the browser
// and the analytics. `check` looks at the effects the other fields leave out.
struct MessageCase {
  // Label passed to SCOPED_TRACE, so a failing expectation names its case.
  const char* name;
  // Runs before the fake's calls and the mediator's sent list are cleared, so whatever the setup
  // itself causes is never compared.
  std::function<void(Fake&, RecordingViewMediator&)> arrange;
  // Message name, compared by the handler exactly, letter case included.
  std::string message;
  std::string data;
  uint32_t state = kNoState;
  int uiAction = kNoAction;
  // Expected RecordedAnalytics::Zir() entries in order: event name, then key=value pairs, as the
  // cases show.
  Strings zir = {};
  // Expected RecordedAnalytics::Ingest() entries, written as event, workflow, kind, subtype and
  // label joined by bars, plus any extra fields.
  Strings ingest = {};
  // Calls the fake recorded, as "name(arguments)" with the arguments joined by bars.
  Strings calls = {};
  // URLs the fake opened; link messages add "|tracking", the start page does not.
  Strings opened = {};
  // Cases fill these fields by position, so a case that sets sent must also put {} in this slot,
  // and reordering the fields would silently shift every case.
  std::function<void(Fake&)> check = {};
  // What the handler sent towards the page, as "name data".
  Strings sent = {};
};

// Each case gets its own fake and mediator, so no state carries over from an earlier case in the
// same table.
void RunCase(const MessageCase& c) {
  SCOPED_TRACE(c.name);
  Fake app;
  RecordingViewMediator mediator(app);
  // Localized texts the handler looks up: Continue labels the welcome click, StartInstalling
  // labels the notice consent, and Select becomes the chooser's button text Choose.
  mediator.dictionary = {
      {"Continue", "Continue"}, {"StartInstalling", "Start installing"}, {"Select", "Choose"}};
  if (c.arrange) c.arrange(app, mediator);
  // Cleared after arrange, so a showWelcomeScreen sent by the setup is not counted; in the
  // refused-elevation case the only entry left is the handler's own resend.
  app.calls.clear();
  mediator.sent.clear();
  RecordedAnalytics analytics;
  mediator.receiveMessageFromView(c.message, c.data);
  EXPECT_EQ(app.state, c.state);
  EXPECT_EQ(app.uiAction, c.uiAction);
  EXPECT_EQ(RecordedAnalytics::Zir(), c.zir);
  EXPECT_EQ(RecordedAnalytics::Ingest(), c.ingest);
  EXPECT_EQ(app.calls, c.calls);
  EXPECT_EQ(app.opened, c.opened);
  Strings sent;
  // Flattens each sent pair into "name data" so the case can list the messages as plain strings.
  for (const auto& message : mediator.sent) sent.push_back(message.first + " " + message.second);
  EXPECT_EQ(sent, c.sent);
  if (c.check) c.check(app);
}

// Covers messages that set a state, a UI action or a stored value. Each case lists only the
// effects it expects, and the defaults demand that nothing else happens.
TEST(PageMessageHandler, ScreensAndActions) {
  const MessageCase cases[] = {
      {"cancel", {}, "cancelButtonClicked", "", kNoState, UI_ACTION_CLOSE_REQUESTED},
      {"retry", {}, "retryClicked", "", kNoState, UI_ACTION_RETRY},
      {"location retry", {}, "locationRetryClicked", "", kNoState, UI_ACTION_LOCATION_RETRY},
      {"quit confirmed",
       {},
       "quitConfirmationYesClicked",
       "Too slow, \"really\"",
       kNoState,
       UI_ACTION_QUIT_CONFIRMED,
       {},
       {"|Boot Strap|click|feedback|Too slow, \"really\""},
       {},
       {},
       [](Fake& app) { EXPECT_TRUE(app.quitConfirmed); }},
      {"quit declined",
       {},
       "quitConfirmationNoClicked",
       "Keep going",
       kNoState,
       UI_ACTION_QUIT_DECLINED,
       {},
       {"|Boot Strap|click|continue-installation|Keep going"},
       {},
       {},
       [](Fake& app) { EXPECT_FALSE(app.quitConfirmed); }},
      {"close button override",
       {},
       "overrideCrossButtonState",
       "true",
       kNoState,
       kNoAction,
       {},
       {},
       {"syncStateToOtherProcess()"},
       {},
       [](Fake& app) { EXPECT_TRUE(app.closeButtonOverride); }},
      {"override in other letters clears it",
       [](Fake& app, RecordingViewMediator&) { app.closeButtonOverride = true; },
       "overrideCrossButtonState",
       "True",
       kNoState,
       kNoAction,
       {},
       {},
       {"syncStateToOtherProcess()"},
       {},
       [](Fake& app) { EXPECT_FALSE(app.closeButtonOverride); }},
      {"welcome continue",
       {},
       "welcomeContinueButtonClick",
       "",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {"rez-welcome-continue-clicked"},
       {"rez-welcome-continue-clicked|SSO|click|continue|Continue"}},
      {"welcome continue with the notice is consent",
       [](Fake&, RecordingViewMediator& m) { m.showWelcomeScreen(false, true, true); },
       "welcomeContinueButtonClick",
       "",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {"rez-pii-notice-continue consentButtonLabel=Continue locale=en_US "
        "oravoID=user@mail.example",
        "DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Continue "
        "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example",
        "rez-welcome-continue-clicked"},
       {"rez-welcome-continue-clicked|SSO|click|continue|Continue"}},
      {"the analytics switch alone leaves the click's workflow name",
       [](Fake& app, RecordingViewMediator&) {
         // Different run facts: the click stays on the plain SSO path, with no gateway call.
         app.product.SetRunFacts("en_US", std::string("nujm1"));
       },
       "welcomeContinueButtonClick",
       "",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {"rez-welcome-continue-clicked"},
       {"rez-welcome-continue-clicked|SSO|click|continue|Continue"}},
      {"welcome continue elevates first under the switch",
       [](Fake& app, RecordingViewMediator&) { ElevationSwitchOn(app); },
       "welcomeContinueButtonClick",
       "",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {"rez-welcome-continue-clicked"},
       {"rez-welcome-continue-clicked|Elevation+SSO+PII|click|continue|Continue"},
       {"sendToMessageGateway()"}},
      {"the welcome screen comes back as it was when elevation is refused",
       [](Fake& app, RecordingViewMediator& m) {
         // Elevation is on but the gateway refuses to start, so no workflow state is set.
         ElevationSwitchOn(app);
         // The handler then calls setCurrentScreen(2) and resends showWelcomeScreen with the same
         // three flags given below.
         app.answers.gatewayStarts = false;
         // The PII notice flag is set, so the click first records both consent events before the
         // welcome event.
         m.showWelcomeScreen(true, false, true);
       },
       "welcomeContinueButtonClick",
       "",
       kNoState,
       kNoAction,
       {"rez-pii-notice-continue consentButtonLabel=Continue locale=en_US "
        "oravoID=user@mail.example",
        "DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Continue "
        "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example",
        "rez-welcome-continue-clicked"},
       {"rez-welcome-continue-clicked|Elevation+SSO+PII|click|continue|Continue"},
       {"sendToMessageGateway()", "setCurrentScreen(2)"},
       {},
       {},
       {"showWelcomeScreen "
        R"({"showElevationInfo":true,"showPIINotice":true,"showSSOInfo":false})"
        "\n"}},
      {"survey continue",
       {},
       "surveyContinueButtonClicked",
       R"({"skill":"new","job":"student","purpose":"fun"})",
       SURVEY_SCREEN_SHOWN,
       kNoAction,
       {"rez-survey-continue"},
       {},
       {R"(setSurveyAnswers({"skill":"new","job":"student","purpose":"fun"}))",
        "sendSurveySelectionEvents()"}},
      {"test app sign-in with an environment",
       {},
       "testAppContinueButtonClicked",
       R"({"signInClicked":"true","environment":"STG"})",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {},
       {},
       {"initSignInEnvironment(STG)"},
       {},
       [](Fake& app) {
         // The string "true" signs in, and the environment is applied through
         // initSignInEnvironment(STG).
         EXPECT_TRUE(app.testSignIn);
         EXPECT_EQ(app.product.GetEnvironment(), "STG");
       }},
      {"test app sign-in as a JSON boolean, no environment",
       {},
       "testAppContinueButtonClicked",
       R"({"SignInClicked":true})",
       START_SIGNIN_WORKFLOW,
       kNoAction,
       {},
       {},
       {},
       {},
       [](Fake& app) {
         // This key spelling with a JSON boolean also signs in. With no environment key,
         // initSignInEnvironment is not called and the environment stays empty.
         EXPECT_TRUE(app.testSignIn);
         EXPECT_EQ(app.product.GetEnvironment(), "");
       }},
      {"test app main screen ignores the environment",
       {},
       "testAppContinueButtonClicked",
       R"({"signInClicked":"false","environment":"STG"})",
       SHOW_MAIN_SCREEN,
       kNoAction,
       {},
       {},
       {},
       {},
       [](Fake& app) {
         // "false" leads to the main screen, and the environment in the same data is not applied.
         EXPECT_FALSE(app.testSignIn);
         EXPECT_EQ(app.product.GetEnvironment(), "");
       }},
      {"notice continue",
       {},
       "piiContinueButtonClicked",
       "",
       PII_SCREEN_SHOWN,
       kNoAction,
       {std::string("rez-pii-notice-continue") + kConsentTail,
        "DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Start installing "
        "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example"},
       {"rez-pii-notice-continue|PII|click|accept|Start installing"}},
      {"proxy login remembered",
       {},
       "proxyAlertLoginButtonClicked",
       R"({"userName":"corp\\me","password":"s3cret","rememberMe":"true"})",
       kNoState,
       UI_ACTION_PROXY_CREDENTIALS,
       {},
       {},
       {},
       {},
       [](Fake& app) {
         EXPECT_EQ(app.proxyUser, "corp\\me");
         EXPECT_EQ(app.proxyPassword, "s3cret");
         EXPECT_TRUE(app.rememberProxy);
       }},
      {"proxy login with TRUE is not remembered",
       [](Fake& app, RecordingViewMediator&) { app.rememberProxy = true; },
       "proxyAlertLoginButtonClicked",
       R"({"userName":"me","password":"pw","rememberMe":"TRUE"})",
       kNoState,
       UI_ACTION_PROXY_CREDENTIALS,
       {},
       {},
       {},
       {},
       [](Fake& app) {
         // Only the exact text "true" remembers, so "TRUE" clears the flag the arrange step had
         // set.
         EXPECT_EQ(app.proxyUser, "me");
         EXPECT_EQ(app.proxyPassword, "pw");
         EXPECT_FALSE(app.rememberProxy);
       }},
  };
  // Cases run in table order, each isolated by RunCase.
  for (const MessageCase& c : cases) RunCase(c);
}

// Link and carousel messages: the analytics fields are built from the JSON data, and the URL is
// opened through the fake. The index arrives as a number or as a string, and both end up as
// ui.sequence.
TEST(PageMessageHandler, LinksAndCarouselAnalytics) {
  const MessageCase cases[] = {
      {"open a URL with tracking",
       {},
       "openurl",
       "https://a.example/x?y=1",
       kNoState,
       kNoAction,
       {},
       {},
       {},
       {"https://a.example/x?y=1|tracking"}},
      {"file URL with Windows separators",
       {},
       "openFileURL",
       R"(C:\Users\me\Guide.pdf)",
       kNoState,
       kNoAction,
       {},
       {},
       {},
       {"file:///C:/Users/me/Guide.pdf|tracking"}},
      {"card link",
       {},
       "openUrlInBrowser",
       R"({"url":"https://c.example/l","index":2,"cardID":"c7","type":"mirel"})",
       kNoState,
       kNoAction,
       {"open-url-in-browser authentication-required= open-url-type=mirel "
        "rez-carousel-screen-id=c7 rez-carousel-screen-index=2 "
        "rez-carousel-screen-url=https://c.example/l"},
       {"open-url-in-browser|Carousel|click|learn-more|c7 qvi.authentication_required= "
        "qvi.screen_url=https://c.example/l qvi.url_type=mirel ui.sequence=2"},
       {},
       {"https://c.example/l|tracking"}},
      {"learn more",
       {},
       "learnMoreClicked",
       R"({"url":"https://c.example/l","index":3,"cardID":"card-9"})",
       kNoState,
       kNoAction,
       {"rez-carousel-button rez-carousel-screen-id=card-9 rez-carousel-screen-index=3 "
        "rez-carousel-screen-url=https://c.example/l rez-carousel-variant=v1"},
       {"rez-carousel-button|Carousel|click|learn-more|card-9 qvi.screen_url=https://c.example/l "
        "ui.sequence=3"},
       {},
       {"https://c.example/l|tracking"}},
      {"notice learn more",
       {},
       "piiLearnMoreClicked",
       "",
       kNoState,
       kNoAction,
       {"rez-pii-notice-learn-more"}},
      {"card displayed",
       {},
       "carouselCardDisplayed",
       R"({"index":"1","cardID":"c1"})",
       kNoState,
       kNoAction,
       {"rez-carousel-card-displayed rez-carousel-screen-id=c1 rez-carousel-screen-index=1 "
        "rez-carousel-variant=v1"},
       {"rez-carousel-card-displayed|Carousel|render|card|c1 ui.sequence=1"}},
      {"dot clicked",
       {},
       "carouselDotClicked",
       R"({"index":"0","cardID":"c0"})",
       kNoState,
       kNoAction,
       {"rez-carousel-dots rez-carousel-screen-id=c0 rez-carousel-screen-index=0 "
        "rez-carousel-variant=v1"},
       {"rez-carousel-dots|Carousel|click|dot|c0 ui.sequence=0"}},
      {"carousel loaded",
       {},
       "carouselLoadComplete",
       "",
       kNoState,
       kNoAction,
       {"rez-carousel-load-end"},
       {"rez-carousel-load-end|Carousel|render|screen|"}},
      {"default content",
       {},
       "defaultContentShown",
       R"({"timeOut":true,"errorURL":"https://e.example/x"})",
       kNoState,
       kNoAction,
       {"default-content-shown errorURL=https://e.example/x isTimeOut=true"},
       {"default-content-shown|Carousel|render|screen|default-content event.error_code=true "
        "event.error_desc=https://e.example/x"}},
      {"start page of cohort 1",
       [](Fake& app, RecordingViewMediator&) { Cohort(app, "cohort1", kStartPage); },
       "piiContinueButtonClicked",
       "",
       PII_SCREEN_SHOWN,
       kNoAction,
       {std::string("rez-pii-notice-continue") + kConsentTail,
        std::string("DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Start installing "
                    "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example")},
       {"rez-pii-notice-continue|PII|click|accept|Start installing"},
       {std::string("getJumpUrl(") + kStartPage + "|qvHome|en_US)"},
       {kStartPage}},
      {"signed-in jump to the start page",
       [](Fake& app, RecordingViewMediator&) {
         // This host over plain http is accepted for cohort1, unlike the refused addresses in
         // RefusalsAreLoggedAsErrors.
         Cohort(app, "cohort1", "http://start-page.quorvane.example");
         // When the fake hands back a jump URL, that URL is opened instead of the start page.
         app.answers.jumpUrlGiven = true;
       },
       "piiContinueButtonClicked",
       "",
       PII_SCREEN_SHOWN,
       kNoAction,
       {std::string("rez-pii-notice-continue") + kConsentTail,
        std::string("DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Start installing "
                    "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example")},
       {"rez-pii-notice-continue|PII|click|accept|Start installing"},
       {"getJumpUrl(http://start-page.quorvane.example|qvHome|en_US)"},
       {"https://jump.example/j?t=1"}},
  };
  // Cases run in table order, each isolated by RunCase.
  for (const MessageCase& c : cases) RunCase(c);
}

// Unknown names, other letter cases and data that is not a JSON object
// change nothing; only the trace line is written.
TEST(PageMessageHandler, IgnoredMessagesChangeNothing) {
  // Every case but the last keeps the defaults, demanding no state, no action, no analytics, no
  // calls and nothing opened or sent.
  const MessageCase cases[] = {
      {"unknown name", {}, "unknownMessage", "x"},
      {"other letter case", {}, "RetryClicked", ""},
      {"handled by the windowed mediator", {}, "documentReady", ""},
      {"open url in other letters", {}, "openURL", "https://a.example"},
      {"proxy login not JSON", {}, "proxyAlertLoginButtonClicked", "user=me"},
      {"test app not JSON", {}, "testAppContinueButtonClicked", "{"},
      {"learn more not JSON", {}, "learnMoreClicked", "https://c.example"},
      {"card displayed not JSON", {}, "carouselCardDisplayed", ""},
      {"default content not JSON", {}, "defaultContentShown", "timeOut"},
      {"search not JSON", {}, "searchMirelInBrowser", "cats"},
      {"SMS data that is no object", {}, "sendSMS", "555"},
      {"proxy login data that is no object", {}, "proxyAlertLoginButtonClicked", R"(["me","pw"])"},
      {"start page of another cohort",
       [](Fake& app, RecordingViewMediator&) { Cohort(app, "cohort2", kStartPage); },
       "piiContinueButtonClicked",
       "",
       PII_SCREEN_SHOWN,
       kNoAction,
       {std::string("rez-pii-notice-continue") + kConsentTail,
        std::string("DATA_COLLECTION_CONSENT_ACCEPTED  consentButtonLabel=Start installing "
                    "eventType=rez-pii-notice-continue locale=en_US oravoID=user@mail.example")},
       {"rez-pii-notice-continue|PII|click|accept|Start installing"}},
  };
  // The cohort2 case still records both consent events, but it calls no getJumpUrl and opens
  // nothing.
  for (const MessageCase& c : cases) RunCase(c);
}

// The chosen folder becomes the install location either way; the path
// alert confirms it or tells why it was refused.
TEST(PageMessageHandler, LocationChangeRunsTheChooser) {
  // The alert texts appear in showPathError only when the folder is acceptable. A refused folder
  // shows the fake's own title-3 and message-3 with the flag true instead.
  const std::string alert = R"({"alertTitle":"Moved","alertText":"Now here","errorParam":"e"})";
  const MessageCase cases[] = {
      {"acceptable",
       {},
       "locationChangeClicked",
       alert,
       kNoState,
       kNoAction,
       {},
       {},
       {"browseForInstallPath(/Applications|Choose)",
        "showPathError(Moved|Now here|/Applications/Chosen|false|)"}},
      {"refused",
       [](Fake& app, RecordingViewMediator&) {
         // The fake's chooser reports this folder and refuses it.
         app.answers.chosenAcceptable = false;
         app.answers.chosenPath = "/Volumes/Stick";
       },
       "locationChangeClicked",
       alert,
       kNoState,
       kNoAction,
       {},
       {},
       {"browseForInstallPath(/Applications|Choose)",
        "showPathError(title-3|message-3|/Volumes/Stick|true|)"},
       {},
       [](Fake& app) { EXPECT_EQ(app.installLocation, "/Volumes/Stick"); }},
      {"acceptable with data that is not JSON",
       {},
       "locationChangeClicked",
       "moved",
       kNoState,
       kNoAction,
       {},
       {},
       {"browseForInstallPath(/Applications|Choose)"}},
  };
  // In the non-JSON case the chooser still runs, but no showPathError is called.
  for (const MessageCase& c : cases) RunCase(c);
}

// Matches only lines from the ViewMediatorBase component with both the exact level and the exact
// text.
bool HasLine(const ComponentLogCapture& log, int level, const std::string& text) {
  for (const auto& line : log.lines())
    if (line.level == level && line.component == "ViewMediatorBase" && line.message == text)
      return true;
  return false;
}

// The trace line is written at level 10. For the proxy login, JSON data is rewritten with the
// password value masked. For example, keys userName, Password, rememberMe come out ordered as
// Password, rememberMe, userName, and the capitalized key is still masked.
TEST(PageMessageHandler, TraceLineNeverShowsTheProxyPassword) {
  struct Case {
    const char* name;
    std::string message;
    std::string data;
    std::string logged;
  };
  const Case cases[] = {
      {"other message as it came", "openurl", "https://a.example/?p=1",
       "Processing message from view: openurl data:https://a.example/?p=1"},
      {"password masked", "proxyAlertLoginButtonClicked",
       R"({"userName":"me","Password":"s3cret","rememberMe":"true"})",
       R"(Processing message from view: proxyAlertLoginButtonClicked data:{"Password":"****","rememberMe":"true","userName":"me"})"},
      {"not JSON: all masked", "proxyAlertLoginButtonClicked", "me:s3cret",
       "Processing message from view: proxyAlertLoginButtonClicked data:****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    Fake app;
    RecordingViewMediator mediator(app);
    // Called directly on the process path, the same one that writes the trace line.
    mediator.processMessageFromView(c.message, c.data);
    EXPECT_TRUE(HasLine(log, 10, c.logged));
    // Checks every captured line, not just the trace line, for the password text.
    for (const auto& line : log.lines())
      EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
  }
}

// Refusals are written at level 50 and nothing is opened. The start page is refused for another
// host, a look-alike host with an added suffix, capital letters, or an empty value.
TEST(PageMessageHandler, RefusalsAreLoggedAsErrors) {
  struct Case {
    const char* name;
    std::function<void(Fake&)> arrange;
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"elevation refused",
       [](Fake& app) {
         ElevationSwitchOn(app);
         app.answers.gatewayStarts = false;
       },
       "welcomeContinueButtonClick", "User cancelled on elevation permission."},
      {"start page elsewhere", [](Fake& app) { Cohort(app, "cohort1", "https://evil.example/x"); },
       "piiContinueButtonClicked", "Invalid opusUrl : https://evil.example/x"},
      {"start page look-alike",
       [](Fake& app) { Cohort(app, "cohort1", "https://www.quorvane.example.evil.example/"); },
       "piiContinueButtonClicked", "Invalid opusUrl : https://www.quorvane.example.evil.example/"},
      {"start page in capitals",
       [](Fake& app) { Cohort(app, "cohort1", "https://WWW.QUORVANE.EXAMPLE/"); },
       "piiContinueButtonClicked", "Invalid opusUrl : https://WWW.QUORVANE.EXAMPLE/"},
      {"no start page", [](Fake& app) { Cohort(app, "cohort1", ""); }, "piiContinueButtonClicked",
       "Invalid opusUrl : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedAnalytics analytics;
    ComponentLogCapture log;
    Fake app;
    // Arrange runs before the mediator is built here, unlike RunCase.
    c.arrange(app);
    RecordingViewMediator mediator(app);
    mediator.processMessageFromView(c.message, "");
    EXPECT_TRUE(HasLine(log, 50, c.logged));
    // No case here may open any URL, whatever else it records.
    EXPECT_TRUE(app.opened.empty());
  }
}

}  // namespace
