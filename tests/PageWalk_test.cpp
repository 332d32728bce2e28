// The windowed run with its real page, on a virtual display the test starts:
// a scripted user (tests/testing/page-user.js, events dispatched in the page)
// walks the test installer (SignedIn.app, with the sign-in double) from the
// welcome screen to the completed desktop-app install from a local package
// copy, across the unelevated parent and its elevated child. The page's
// screenshots are kept in <build>/tests/page-screenshots/. Then the ways a
// page can fail: its web process ends, it never answers, it fails to load.
// Last, the same walk without the test installer's stand-ins, signing in in
// the sign-in web view against the local server.
#include "tests/testing/PageWalk.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/FreePort.h"
#include "testing/ScopedEnv.h"
#include "testing/WaitUntil.h"

namespace {

using namespace page_walk;
using testing_support::FreePort;

TEST_F(PageWalkTest, AUserWalksFromWelcomeToTheInstalledDesktopApp) {
  // The desktop app's copy takes a few seconds, and the estimate's clock runs
  // a minute a second: its 30 s wait passes, and the minutes left move, each
  // estimate showing for about two seconds (a page looked at every 100 ms on
  // a loaded machine still sees three of them).
  std::ofstream(root_.Under(std::string(kCopy) + "/packages/OQVX/package.manifest"), std::ios::app)
      << "copy-seconds=6\n";
  ScopedEnv clock(testing_support::kPageClockRateVariable, "60");
  Start();
  const std::optional<int> status = WaitForInstaller();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);

  const std::vector<Json::Value> states = States();
  const std::vector<std::string> expected = {"alert-proxy", "welcome", "survey",
                                             "pii",         "main",    "launching"};
  EXPECT_EQ(Shown(states), expected);
  // The bar moved on the main screen, up to its end.
  std::vector<int> progress;
  for (const Json::Value& state : states)
    if (state["screen"].asString() == "main")
      progress.push_back(std::stoi(state["progress"].asString()));
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
  // The minutes left moved before completion: first the wait, then
  // estimates, each lower than the one before.
  std::vector<std::string> minutesLeft;
  for (const Json::Value& state : states)
    if (state["screen"].asString() == "main" &&
        (minutesLeft.empty() || minutesLeft.back() != state["minutesLeft"].asString()))
      minutesLeft.push_back(state["minutesLeft"].asString());
  ASSERT_GE(minutesLeft.size(), 3u) << ::testing::PrintToString(minutesLeft);
  EXPECT_EQ(minutesLeft.front(), "Calculating time left\u2026");
  const std::regex estimate("About ([0-9]+)\u2013([0-9]+) minutes left");
  int previous = 10000;
  for (size_t i = 1; i < minutesLeft.size(); ++i) {
    std::smatch range;
    ASSERT_TRUE(std::regex_match(minutesLeft[i], range, estimate)) << minutesLeft[i];
    EXPECT_LT(std::stoi(range[1]), previous) << minutesLeft[i];
    previous = std::stoi(range[1]);
  }

  // The elevated child installed the desktop app from the local copy.
  EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
  EXPECT_TRUE(Logged("Setup", "Performing operations for state: TERMINATE_REZ"));
  EXPECT_TRUE(Logged("Admin", "Performing operations for state: INSTALL_OQV"));
  // The child launched the second install helper and handed it to the
  // parent, which authenticated it and moved it on for the desktop app.
  EXPECT_TRUE(Logged("Admin", "Install Helper Path is"));
  EXPECT_FALSE(Logged("Admin", "Failed to launch second Install Helper"));
  EXPECT_FALSE(Logged("Setup", "Failed to handshake with second Install Helper"));
  EXPECT_FALSE(Logged("Setup", "Failed to reinit second Install Helper"));

  // After the desktop app, the child installed each product the copy lists,
  // with the setup tool the desktop app's package brought.
  for (const std::string code : {"QSKT", "QNTE"}) {
    SCOPED_TRACE(code);
    const std::string product = code == "QSKT" ? "Quorvane Sketch" : "Quorvane Notes";
    const std::string plist = product + ".app/Contents/Info.plist";
    const std::string copied =
        ReadFile(root_.Under(std::string(kCopy) + "/products/" + code + "/payload/" + plist));
    EXPECT_FALSE(copied.empty());
    EXPECT_EQ(ReadFile(root_.Under("Applications/" + product + "/" + plist)), copied);
    EXPECT_TRUE(
        Logged("Admin", "Successfully installed async product from " +
                            root_.Under(std::string(kCopy) + "/products/" + code + "/Driver.xml")));
  }

  // The screenshots, kept next to the test output: this run's only.
  const size_t pictures = KeepScreenshots(QUORVANE_SCREENSHOTS);
  EXPECT_GE(pictures, expected.size());
}

// The person closes the window on the welcome screen (what the window's close
// button sends), and confirms. The welcome screen may show again before the
// quitting one: the person closes only once.
TEST_F(PageWalkTest, AUserWhoClosesTheWindowIsAskedAndQuits) {
  const std::string script = root_.Under("quitting-user.js");
  WriteFile(script,
            "window.pageUser = { step: function (screen, alert) {"
            "  if (alert === 'alert-proxy') {"
            "    document.getElementById('proxy-user').value = 'proxy-user';"
            "    document.getElementById('proxy-password').value = 'proxy-secret';"
            "    document.getElementById('proxy-login').click();"
            "  } else if (alert === 'alert-quit') {"
            "    document.getElementById('quit-yes').click();"
            "  } else if (!alert && screen === 'welcome' && !window.closedOnce) {"
            "    window.closedOnce = true;"
            "    JSObject.messageFromHtml('cancelButtonClicked', '');"
            "  } } };");
  ScopedEnv user(testing_support::kPageUserVariable, script.c_str());
  Start();
  const std::optional<int> status = WaitForInstaller();
  ASSERT_TRUE(status.has_value());
  // The quitting screen may come and go between two looks, and the welcome
  // screen may show again between the closed alert and it.
  std::vector<std::string> shown = Shown(States());
  if (!shown.empty() && shown.back() == "quitting") shown.pop_back();
  if (shown.size() > 1 && shown.back() == "welcome" && shown[shown.size() - 2] == "alert-quit")
    shown.pop_back();
  const std::vector<std::string> expected = {"alert-proxy", "welcome", "alert-quit"};
  EXPECT_EQ(shown, expected);
  // The user's quit is the run's result (215), as in a silent run.
  EXPECT_EQ(*status, 215);
  EXPECT_FALSE(fs::exists(root_.Under(kAppFolder)));
  EXPECT_TRUE(Logged("Setup", "Performing operations for state: TERMINATE_REZ"));
}

// Under the switch that has the welcome screen ask for elevation, the person
// refuses the prompt: the welcome screen comes back, and the person clicks
// again a moment later, each time, until the prompt is granted; then the
// workflow goes on to the sign-in and the survey.
TEST_F(PageWalkTest, ARefusedElevationBringsTheWelcomeScreenBackForAnotherClick) {
  const std::string script = root_.Under("refusing-user.js");
  WriteFile(
      script,
      ReadFile(QUORVANE_PAGE_USER_SCRIPT) +
          "(function () {"
          "  var user = window.pageUser, step = user.step;"
          "  var pageState = window.installerPageState, fromNative = window.messageFromNative;"
          "  var clicks = 0, welcomeBack = 0;"
          "  function clickWelcome() {"
          "    var state = pageState();"
          "    if (state.screen !== 'welcome' || state.alert) return;"
          "    ++clicks;"
          "    user.click('welcome-continue');"
          "  }"
          "  user.step = function (screen, alert) {"
          "    if (screen === 'welcome' && !alert) clickWelcome();"
          "    else step.call(user, screen, alert);"
          "  };"
          "  window.messageFromNative = function (name, data) {"
          "    var back = name === 'showWelcomeScreen' && clicks > 0 &&"
          "               pageState().screen === 'spinner';"
          "    fromNative(name, data);"
          "    if (!back) return;"
          "    ++welcomeBack;"
          "    setTimeout(clickWelcome, 300);"
          "  };"
          "  window.installerPageState = function () {"
          "    var state = pageState();"
          "    state.welcomeBack = welcomeBack;"
          "    return state;"
          "  };"
          "})();");
  ScopedEnv user(testing_support::kPageUserVariable, script.c_str());
  root_.WriteFacts(R"({"administrator": false, "authorizationPrompt": "cancel"})");
  Start({"--test=gswb8", "--locale=en_US"});
  ASSERT_TRUE(WaitFor([&] { return Logged("Setup", "User cancelled on elevation permission."); }))
      << "waited for the person's click to meet the refused prompt";
  // From now on the prompt is granted; the facts change in one step.
  const std::string facts = root_.Under(".platform-facts.json");
  WriteFile(facts + ".new", R"({"administrator": false})");
  fs::rename(facts + ".new", facts);
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> shown = Shown(States());
    return std::find(shown.begin(), shown.end(), "survey") != shown.end();
  })) << "waited for the survey after the granted prompt";

  const std::vector<Json::Value> states = States();
  int welcomeBack = 0;
  for (const Json::Value& state : states)
    welcomeBack = std::max(welcomeBack, state["welcomeBack"].asInt());
  EXPECT_GE(welcomeBack, 1) << "the welcome screen did not come back after the refusal";
  EXPECT_TRUE(InOrder({"alert-proxy", "welcome", "survey"}, Shown(states)));
  EXPECT_TRUE(Logged("Setup", "User provided credentials on the elevation prompt."));
}

TEST_F(PageWalkTest, AnEndedWebProcessEndsTheRunWithItsError) {
  Start();
  // Once the welcome screen shows, the page's web process goes.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        const std::vector<std::string> shown = Shown(States());
        return std::find(shown.begin(), shown.end(), "welcome") != shown.end();
      },
      kRunBound, "the welcome screen"));
  int killed = 0;
  for (pid_t pid : Descendants(installer_))
    if (CommandOf(pid).find("WebProces") != std::string::npos && kill(pid, SIGKILL) == 0) ++killed;
  ASSERT_GT(killed, 0);
  const std::optional<int> status = WaitForInstaller();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 206);
  EXPECT_TRUE(Logged("Setup", "The web process of file://"));
  EXPECT_TRUE(Logged("Setup", "Performing operations for state: FATAL_ERROR_STATE"));
}

TEST_F(PageWalkTest, APageThatNeverAnswersOrFailsToLoadEndsTheRun) {
  struct Case {
    const char* name;
    std::string page;
    std::string logged;
  };
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreePort()) + "/unreachable";
  const Case cases[] = {
      {"never answers", "<html><body>silent</body></html>", "The page did not answer within 30 s"},
      {"fails to load", "<html><script>location.href = '" + unreachable + "';</script></html>",
       "Error in main html type: 1 url: " + unreachable + " code:-1004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(bundle() + "/Contents/Resources/main.html", c.page);
    Start();
    // The page-answer bound ends the run (its line says so); the run's own
    // bound only shows it ends.
    const std::optional<int> status = WaitForInstaller();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(Logged("Setup", c.logged));
    EXPECT_TRUE(Logged("Setup", "The page did not answer within 30 s"));
  }
}

class RealServicesWalkTest : public ServicesPageWalkTest {
 protected:
  // Walks to the installed desktop app, through `screens`, the sign-in
  // page's user signing in as `signInFlow` says (AddIdentityRoutes); the
  // requests the server got, as "METHOD path".
  std::vector<std::string> Walk(const std::string& userGuid,
                                const std::vector<std::string>& screens,
                                const std::string& signInFlow = "") {
    const std::string service = ServePackages();
    testing_support::LocalServiceServer::Options options;
    options.packageService = service;
    options.signInFlow = signInFlow;
    testing_support::LocalServiceServer server(root_.path(), options);
    WriteFile(bundle() + "/Contents/Resources/config.xml",
              "<config><sapCode>KQVC</sapCode><version>5.0.1.381</version>"
              "<productName>Oravo Quorvane</productName><environment>PROD</environment>"
              "<locale>en_US</locale><userGuid>" +
                  userGuid +
                  "</userGuid><showSurvey>true</showSurvey><showPII>true</showPII>"
                  "<manifestUrl>file://" +
                  service + "/packages/OQVX/package.manifest</manifestUrl></config>");
    NameServices(server.BaseUrl());
    Start();
    const std::optional<int> status = WaitForInstaller();
    EXPECT_TRUE(status.has_value());
    if (status) {
      EXPECT_EQ(*status, 0);
    }
    EXPECT_TRUE(InOrder(screens, Shown(States())));
    EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
    served_ = server.Requests();
    login_.clear();
    for (const testing_support::JournalEvent& event :
         testing_support::ReadAnalyticsJournal(server.analyticsJournal(), "ingest"))
      if (event.Data("event.context_guid") == "rez-login") login_.push_back(event.Name());
    std::vector<std::string> requests;
    for (const testing_support::RecordedRequest& request : served_)
      requests.push_back(request.method + " " + request.path);
    return requests;
  }

  // No token or code reached the log, and every client was there to call.
  void ExpectCleanLog(const std::string& user) {
    const std::string whole =
        ReadFile(testing_support::DizLogPath(root_.path(), KIVOUtils::ConsoleUser::Name()));
    EXPECT_FALSE(whole.empty());
    for (const std::string& secret : {"at-" + user, "dt-" + user, "code-" + user})
      EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
    for (const DizLine& line : root_.DizLog()) {
      for (const char* client :
           {"VEKUserProfile::", "SurveyManager::", "PersonalizedCarouselManager::"})
        EXPECT_EQ(line.message.find(std::string(client)), std::string::npos) << line.message;
    }
  }

  // What the server got in the last walk.
  std::vector<testing_support::RecordedRequest> served_;
  // The sign-in's "rez-login" ingest events of the last walk, by name.
  std::vector<std::string> login_;
};

// A server that refuses a request of the wrong shape (400) stops the walk
// before the survey, so each request below was answered.
TEST_F(RealServicesWalkTest, SignsInOnTheIdentityServicesPage) {
  // Without a web user there is no welcome screen: the sign-in starts at once.
  const std::vector<std::string> requests = Walk("", {"survey", "pii", "main", "launching"});
  EXPECT_TRUE(InOrder(
      {"GET /vek/social/v1/providers", "GET /vek/authorize/v1/", "POST /vek/token/v1",
       "POST /vek/token/v1", "GET /vek/organizations/v2", "GET /oravo-dez-external/core/v2/context",
       "POST /oravo-dez-external/core/v2/context", "POST /v1/fetchcontent",
       "GET /core/v1/applications", "GET /packages/QVLBS/OravoKPM.zip"},
      requests));
  EXPECT_EQ(login_, std::vector<std::string>{"rez-login|RIVO|success|signin|rivo"});
  ExpectCleanLog("tester");
}

TEST_F(RealServicesWalkTest, SignsInThroughTheBrowsersWebSignOn) {
  const std::vector<std::string> requests =
      Walk("web-user-guid", {"welcome", "survey", "pii", "main", "launching"});
  EXPECT_TRUE(
      InOrder({"GET /vek/social/v1/providers", "GET /dazu/delegation/browser/v1/urls",
               "GET /dazu/delegation/browser/v1/poll", "POST /vek/token/v1", "POST /vek/token/v1",
               "GET /vek/organizations/v2", "POST /oravo-dez-external/core/v2/context",
               "GET /core/v1/applications", "GET /packages/QVLBS/OravoKPM.zip"},
              requests));
  // The browser was given the external address.
  EXPECT_EQ(ReadFile(root_.Under("tmp/opened-urls.log")), "https://sso.test/external\n");
  EXPECT_EQ(login_, std::vector<std::string>{"rez-login|SSO|success|signin|sso"});
  ExpectCleanLog("websso");
}

// The sign-in page's user picks the type-3 sign-in, in a window of its own,
// or a social one, in the browser while the sign-in view waits; each a run
// of its own, as a stored sign-in would skip the next one.
class OtherSignInWalkTest : public RealServicesWalkTest {
 protected:
  // Walks with `flow`'s user; `requests` come in this order, with the code
  // exchange only when `viaBrowser` (which also opens the browser); the
  // sign-in is reported with `loginValue`.
  void WalkSignIn(const std::string& flow, const std::vector<std::string>& requests,
                  bool viaBrowser, const std::string& loginValue) {
    const std::vector<std::string> got = Walk("", {"survey", "pii", "main", "launching"}, flow);
    EXPECT_TRUE(InOrder(requests, got));
    EXPECT_EQ(std::count(got.begin(), got.end(), "POST /vek/token/v1"), viaBrowser ? 2 : 1);
    // The user signed in is the flow's.
    EXPECT_TRUE(std::any_of(served_.begin(), served_.end(), [&](const auto& request) {
      return request.path == "/vek/token/v1" &&
             request.body.find("device_token=dt-" + flow + "&") != std::string::npos;
    }));
    const std::string opened = ReadFile(root_.Under("tmp/opened-urls.log"));
    EXPECT_EQ(opened.rfind("https://social.test/signin?device=", 0) == 0, viaBrowser) << opened;
    EXPECT_EQ(login_, std::vector<std::string>{"rez-login|RIVO|success|signin|" + loginValue});
    ExpectCleanLog(flow);
  }
};

// The type-3 page's redirect does not load (its host is the first-run
// address): the device token it carries completes the sign-in all the same.
TEST_F(OtherSignInWalkTest, SignsInInTheType3Window) {
  WalkSignIn("type3",
             {"GET /vek/authorize/v1/", "GET /vek/type3/v1/signin", "POST /vek/token/v1",
              "GET /vek/organizations/v2", "GET /core/v1/applications"},
             false, "rivo");
}

TEST_F(OtherSignInWalkTest, SignsInSociallyInTheBrowser) {
  WalkSignIn("social",
             {"GET /vek/authorize/v1/", "GET /vek/social/v1/wait", "GET /vek/social/v1/finish",
              "POST /vek/token/v1", "POST /vek/token/v1", "GET /vek/organizations/v2",
              "GET /core/v1/applications"},
             true, "social-rivo");
}

}  // namespace
