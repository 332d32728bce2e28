// The bundle's page (ui/resources/main.html) in a real web view: each
// program-to-page message shows its screen or alert, and the person's action
// there answers with its page-to-program message.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/SkipOutsideCI.h"
#include "ui/HtmlView.h"
#include "ui/testing/WebViewTestSupport.h"

namespace {

using testing_support::RunUntil;
using testing_support::TestWindow;

struct Message {
  std::string name;
  std::string data;
};

class MainPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::SharedDisplay().ok())
      SKIP_OUTSIDE_CI() << testing_support::SharedDisplay().why();
    // The window is created before the view because the view is built inside its content.
    window_ = std::make_unique<TestWindow>();
    HtmlViewInitData data;
    data.parentView = window_->content();
    // The page is loaded from the bundle's resource folder as a file URL, the same page the
    // program ships.
    data.url = std::string("file://") + QUORVANE_PAGE_RESOURCES + "/main.html";
    // Every page-to-program message is recorded in arrival order; Received later searches this
    // record.
    data.pageMessage = [this](const std::string& name, const std::string& text) {
      received_.push_back({name, text});
    };
    // Waiting for "documentReady" means that messages sent by the tests reach a page whose script
    // is already running.
    ASSERT_TRUE(view_.createHtmlView(data));
    ASSERT_TRUE(RunUntil([&] { return Received("documentReady") != nullptr; }));
  }

  // Returns the first recorded message with this name, or nullptr. The pointer points into
  // received_, so it is invalid after the vector grows or is cleared.
  const Message* Received(const std::string& name) const {
    for (const Message& message : received_)
      if (message.name == name) return &message;
    return nullptr;
  }

  // Runs the script without waiting and without a callback, so a failing script reports nothing.
  // It shows only as the expected message never arriving.
  void Run(const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.getWebView()), script.c_str(), -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Members are destroyed in reverse order, so view_ goes before the window that contains it.
  std::unique_ptr<TestWindow> window_;
  HtmlView view_;
  std::vector<Message> received_;
};

// The person's action, as a script: fields set, then a click.
std::string Act(const std::string& fields, const std::string& click) {
  // Defines $ as getElementById, runs the field assignments, then clicks. For example,
  // Act("$('x').value = 'a';", "go") ends with "$('go').click(); })();". The click id is placed
  // inside single quotes, so it must not contain one.
  return "(function() { var $ = function(id) { return document.getElementById(id); };" + fields +
         "$('" + click + "').click(); })();";
}

TEST_F(MainPageTest, EveryScreenAndAlertAnswersWithItsMessage) {
  // Each case sends `message` with `data`, runs `action` (none when empty), and expects the page
  // to answer with `expectedName` carrying exactly `expectedData`.
  struct Case {
    const char* name;
    std::string message;
    std::string data;
    std::string action;
    std::string expectedName;
    std::string expectedData;  // "" for empty data
  };
  // Several cases check what the page leaves out or escapes. With the survey already filled, only
  // purpose comes back; the path change returns only title, text and parameter; the password p"w
  // comes back escaped inside the JSON. The dots have no id, so that case clicks the third button
  // directly and expects index 2 and card3. The default-content case has no action and expects the
  // page to answer on its own. An unknown message name is expected to be answered with logMessage.
  const Case cases[] = {
      {"welcome", "showWelcomeScreen",
       R"({"showElevationInfo":true,"showPIINotice":true,"showSSOInfo":false})",
       Act("", "welcome-continue"), "welcomeContinueButtonClick", ""},
      {"notice link", "showWelcomeScreen", R"({"showPIINotice":true})", Act("", "welcome-pii-more"),
       "piiLearnMoreClicked", ""},
      {"survey", "showSurveyScreen", R"({"surveyQuestionsAlreadyFilled":"0"})",
       Act("$('survey-skill').value = 'expert'; $('survey-job').value = 'student';"
           "$('survey-purpose').value = 'video';",
           "survey-continue"),
       "surveyContinueButtonClicked", R"({"purpose":"video","skill":"expert","job":"student"})"},
      {"survey already filled", "showSurveyScreen", R"({"surveyQuestionsAlreadyFilled":"1"})",
       Act("$('survey-purpose').value = 'photos';", "survey-continue"),
       "surveyContinueButtonClicked", R"({"purpose":"photos"})"},
      {"personal data", "showPiiScreen", "", Act("", "pii-continue"), "piiContinueButtonClicked",
       ""},
      {"proxy", "showProxyAlert", "",
       Act("$('proxy-user').value = 'u'; $('proxy-password').value = 'p\"w';"
           "$('proxy-remember').checked = true;",
           "proxy-login"),
       "proxyAlertLoginButtonClicked", R"({"userName":"u","password":"p\"w","rememberMe":"true"})"},
      {"proxy cancelled", "showProxyAlert", "", Act("", "proxy-cancel"), "cancelButtonClicked", ""},
      {"error, retry", "showErrorAlert",
       R"({"errorType":"OQVInstallNetworkUnavailable","errorCode":"212","showRetry":"true"})",
       Act("", "error-retry"), "retryClicked", ""},
      {"error, quit", "showErrorAlert", R"({"errorCode":"P1"})", Act("", "error-quit"),
       "cancelButtonClicked", ""},
      {"error, requirements", "showErrorAlert",
       R"({"systemRequirementURL":"https://site.example/req"})", Act("", "error-requirements"),
       "openurl", "https://site.example/req"},
      {"path, change", "showPathErrorAlert",
       R"({"alertTitle":"T","alertText":"X","installLocation":"/Applications","errorParam":"e",)"
       R"("showAlertIcon":"true","incorrectLocation":"false"})",
       Act("", "path-change"), "locationChangeClicked",
       R"({"alertTitle":"T","alertText":"X","errorParam":"e"})"},
      {"path, retry", "showPathErrorAlert", R"({"installLocation":"/Applications"})",
       Act("", "path-retry"), "locationRetryClicked", ""},
      {"path, open the folder", "showPathErrorAlert", R"({"installLocation":"/Applications"})",
       Act("", "path-location"), "openFileURL", "/Applications"},
      {"compatibility", "showCompatibilityErrorAlert", R"({"title":"Too old"})",
       Act("", "compat-quit"), "cancelButtonClicked", ""},
      {"quit, yes with a reason", "showQuitConfirmation",
       R"({"isMessageFromNative":"true","showQuitConfirmationFeedback":true,)"
       R"("feedbackOptions":["TakingTooLong","ChangedMind"]})",
       Act("$('quit-reason-1').checked = true;", "quit-yes"), "quitConfirmationYesClicked",
       "ChangedMind"},
      {"quit, no", "showQuitConfirmation", R"({"feedbackOptions":[]})", Act("", "quit-no"),
       "quitConfirmationNoClicked", ""},
      {"main screen, learn more", "showMainScreen",
       R"({"showCarousel":"true","tarvikActionUrl":"https://cards.example/1","progressUpdateTime":"1000"})",
       Act("", "card-more"), "learnMoreClicked",
       R"({"url":"https://cards.example/1","index":"0","cardID":"card1"})"},
      {"main screen, dots", "showMainScreen", R"({"showCarousel":"true"})",
       "document.querySelectorAll('#dots button')[2].click();", "carouselDotClicked",
       R"({"index":"2","cardID":"card3"})"},
      {"main screen, search", "showMainScreen", R"({"showCarousel":"true"})",
       Act("$('search-query').value = 'red fox';", "search-go"), "searchMirelInBrowser",
       R"({"url":"","index":"0","cardID":"search","isAuthenticationRequired":"false",)"
       R"("type":"mirel","searchQuery":"red fox"})"},
      {"main screen, text me the app", "showMainScreen", R"({"showCarousel":"true"})",
       Act("$('sms-phone').value = '+1 555 0100';", "sms-send"), "sendSMS",
       R"({"phoneNumber":"+1 555 0100","mobileApp":"companion"})"},
      {"main screen, cancel", "showMainScreen", R"({"showCarousel":"false"})",
       Act("", "main-cancel"), "cancelButtonClicked", ""},
      {"default content", "showDefaultContent", R"({"errorURL":"https://cards.example/x"})", "",
       "defaultContentShown", R"({"timeOut":"false","errorURL":"https://cards.example/x"})"},
      {"test run", "initialize", R"({"isTestWorkflow":"true","localizationStringMap":{}})",
       Act("", "test-skip"), "testAppContinueButtonClicked", R"({"signInClicked":"false"})"},
      {"an unknown message", "showSomethingNew", "", "", "logMessage",
       "Unknown message from the installer: showSomethingNew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing is needed because several cases expect the same name, such as cancelButtonClicked.
    // Without it, Received would find an earlier case's message.
    received_.clear();
    ASSERT_TRUE(view_.sendMessageToView(c.message, c.data));
    // The predicate is never true, so this only runs the loop for 100 ms, letting the page show
    // the screen before the action script clicks on it.
    RunUntil([] { return false; }, std::chrono::milliseconds(100));
    const std::string& action = c.action;
    if (!action.empty()) Run(action);
    // Up to 5 seconds are allowed for the answer. ASSERT stops the loop at the first case that
    // gets no answer, since the next line dereferences the result.
    ASSERT_TRUE(
        RunUntil([&] { return Received(c.expectedName) != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(Received(c.expectedName)->data, c.expectedData);
  }
}

TEST_F(MainPageTest, ProgressShowsThePercentAndTheMinutesLeft) {
  struct Case {
    const char* data;
    const char* percent;
    const char* minutes;
  };
  // The cases expect the percent without its decimals, so 52.5 shows as "52 %". Both bounds at 0
  // show the calculating text, 4 and 6 show as a range, and 0 to 1 shows the under-a-minute text.
  const Case cases[] = {
      {R"({"minutesLeftMax":"0","minutesLeftMin":"0","progress":"30.000000"})", "30 %",
       "Calculating time left…"},
      {R"({"minutesLeftMax":"6","minutesLeftMin":"4","progress":"52.500000"})", "52 %",
       "About 4–6 minutes left"},
      {R"({"minutesLeftMax":"1","minutesLeftMin":"0","progress":"99.000000"})", "99 %",
       "Less than a minute left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Each case reads the page back under the same name "shown", so earlier answers must be
    // cleared.
    received_.clear();
    ASSERT_TRUE(view_.sendMessageToView("updateProgress", c.data));
    // The script reads both elements and sends them back through the page's own
    // JSObject.messageFromHtml, joined by '|', so the test can see the page's text through the
    // message callback.
    Run("JSObject.messageFromHtml('shown', document.getElementById('progress-percent').textContent"
        " + '|' + document.getElementById('minutes-left').textContent);");
    ASSERT_TRUE(RunUntil([&] { return Received("shown") != nullptr; }));
    EXPECT_EQ(Received("shown")->data, std::string(c.percent) + "|" + c.minutes);
  }
}

// An error's words come from the dictionary, its parameter in place of
// "{0}" or, for lists such as the apps in the way, after the text.
TEST_F(MainPageTest, AnErrorShowsItsWordsWithItsParameter) {
  // Sent once before all cases, this dictionary gives "Named" a "{0}" placeholder and gives
  // "Listed" both a message and a "ListedTitle" entry.
  ASSERT_TRUE(view_.sendMessageToView(
      "initialize",
      R"({"localizationStringMap":{"Named":{"message":"{0} could not start."},)"
      R"("Listed":{"message":"Close these apps:"},"ListedTitle":{"message":"Apps in the way"}}})"));
  struct Case {
    const char* data;
    const char* shown;  // title|text
  };
  // With appendParamsAtEnd false, the parameter replaces "{0}". With true, it follows the text
  // after a space, and without a parameter the text stands alone. "Named" has no title entry, so
  // that case expects the generic title.
  const Case cases[] = {
      {R"({"errorType":"Named","errorParam":"Studio","appendParamsAtEnd":"false"})",
       "The installation could not go on|Studio could not start."},
      {R"({"errorType":"Listed","errorParam":"Editor, Viewer","appendParamsAtEnd":"true"})",
       "Apps in the way|Close these apps: Editor, Viewer"},
      {R"({"errorType":"Listed","appendParamsAtEnd":"true"})", "Apps in the way|Close these apps:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // As in the progress test, "shown" is reused by every case, so the previous reading must be
    // cleared.
    received_.clear();
    ASSERT_TRUE(view_.sendMessageToView("showErrorAlert", c.data));
    Run("JSObject.messageFromHtml('shown', document.getElementById('error-title').textContent"
        " + '|' + document.getElementById('error-text').textContent);");
    ASSERT_TRUE(RunUntil([&] { return Received("shown") != nullptr; }));
    EXPECT_EQ(Received("shown")->data, c.shown);
  }
}

}  // namespace
