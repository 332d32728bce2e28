// The windowed run with its real page, on a virtual display the test starts:
// a scripted user (tests/testing/page-user.js, events dispatched in the page)
// walks the test installer (SignedIn.app, with the sign-in double) from the
// welcome screen to the completed desktop-app install from a local package
// copy, across the unelevated parent and its elevated child. The page's
// screenshots are kept in <build>/tests/page-screenshots/. Then the ways a
// page can fail: its web process ends, it never answers, it fails to load.
// Last, the same walk without the test installer's stand-ins, signing in in
// the sign-in web view against the local server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/JsonUtils.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/FreePort.h"
#include "testing/ScopedEnv.h"
#include "testing/XvfbDisplay.h"
#include "tests/InstallerRoot.h"
#include "tests/testing/PageUser.h"
#include "tests/testing/SignedInWorkflowNeighbours.h"

namespace {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::WriteFile;
using testing_support::DizLine;
using testing_support::FreePort;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;
using Seconds = std::chrono::seconds;

constexpr char kCopy[] = "Volumes/Quorvane Installer";
constexpr char kAppFolder[] = "Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app";
// Far above what a run takes; the page-answer bound is 30 s.
constexpr Seconds kRunBound{75};

// Every process whose parent is `parent`, and theirs.
std::vector<pid_t> Descendants(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    found.push_back(pid);
    for (pid_t child : Descendants(pid)) found.push_back(child);
  }
  return found;
}

std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class PageWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << "Xvfb could not be started";
    fs::create_directories(fs::path(root_.Under(kCopy)).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, root_.Under(kCopy), fs::copy_options::recursive);
    fs::remove_all(root_.Under(std::string(kCopy) + "/Install.app"));
    fs::copy(fs::path(QUORVANE_SIGNED_IN_INSTALLER).parent_path().parent_path().parent_path(),
             bundle(), fs::copy_options::recursive);
    InstallerRoot::PlaceInstallHelper(bundle());
    // A hub-app run offering web sign-on to a known user, with the survey,
    // the personal-data notice and the carousel.
    WriteFile(bundle() + "/Contents/Resources/config.xml",
              "<config><sapCode>KQVC</sapCode><version>5.0.1.381</version>"
              "<productName>Oravo Quorvane</productName><environment>PROD</environment>"
              "<locale>en_US</locale><userGuid>web-user-guid</userGuid>"
              "<showSurvey>true</showSurvey><showPII>true</showPII>"
              "<showCarousel>true</showCarousel></config>");
    root_.WriteFacts(R"({"administrator": false})");
    fs::create_directories(shots());
  }

  void TearDown() override {
    if (installer_ > 0) {
      for (pid_t pid : Descendants(installer_)) kill(pid, SIGKILL);
      kill(installer_, SIGKILL);
      int status = 0;
      waitpid(installer_, &status, 0);
    }
  }

  std::string bundle() const { return root_.Under(std::string(kCopy) + "/Install.app"); }
  std::string shots() const { return root_.Under("shots"); }

  void Start() {
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(bundle() + "/Contents/MacOS/Install", {},
                                               KIVOUtils::ChildProcess::Output::kDiscard,
                                               installer_));
  }

  // The installer's exit status once it ended within `bound`; nothing when
  // it hung, which fails the test.
  std::optional<int> WaitForInstaller(Seconds bound = kRunBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(installer_, &status, WNOHANG) != installer_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        std::string tail;
        const std::vector<DizLine> log = root_.DizLog();
        for (size_t i = log.size() > 25 ? log.size() - 25 : 0; i < log.size(); ++i)
          tail += log[i].mode + " " + log[i].message + "\n";
        ADD_FAILURE() << "the installer did not end within " << bound.count()
                      << " s; its log ends:\n"
                      << tail;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    installer_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The page's states as the scripted user saw them, in order.
  std::vector<Json::Value> States() const {
    std::vector<Json::Value> states;
    std::ifstream in(shots() + "/states.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json::Value state;
      if (KIVOUtils::JsonUtils::Parse(line, state)) states.push_back(state);
    }
    return states;
  }

  bool Logged(const std::string& mode, const std::string& part) const {
    for (const DizLine& line : root_.DizLog())
      if (line.mode == mode && line.message.find(part) != std::string::npos) return true;
    return false;
  }

  InstallerRoot root_;
  testing_support::XvfbDisplay display_;
  ScopedEnv user_{testing_support::kPageUserVariable, QUORVANE_PAGE_USER_SCRIPT};
  ScopedEnv shotsFolder_{testing_support::kPageShotsVariable, root_.Under("shots").c_str()};
  pid_t installer_ = 0;
};

// `expected` appear in `seen` in this order.
::testing::AssertionResult InOrder(const std::vector<std::string>& expected,
                                   const std::vector<std::string>& seen) {
  size_t next = 0;
  std::string all;
  for (const std::string& text : seen) {
    all += "\n  " + text;
    if (next < expected.size() && text == expected[next]) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

// The screens and alerts shown, each once, in order.
std::vector<std::string> Shown(const std::vector<Json::Value>& states) {
  std::vector<std::string> shown;
  for (const Json::Value& state : states) {
    const std::string name =
        state["alert"].isString() ? state["alert"].asString() : state["screen"].asString();
    if (name != "spinner" && (shown.empty() || shown.back() != name)) shown.push_back(name);
  }
  return shown;
}

TEST_F(PageWalkTest, AUserWalksFromWelcomeToTheInstalledDesktopApp) {
  // The desktop app's copy takes a few seconds, and the estimate's clock runs
  // a minute a second: its 30 s wait passes, and the minutes left move.
  std::ofstream(root_.Under(std::string(kCopy) + "/packages/OQVX/package.manifest"), std::ios::app)
      << "copy-seconds=3\n";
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

  // The screenshots, kept next to the test output: this run's only.
  const fs::path kept = QUORVANE_SCREENSHOTS;
  fs::remove_all(kept);
  fs::create_directories(kept);
  size_t pictures = 0;
  for (const auto& entry : fs::directory_iterator(shots()))
    if (entry.path().extension() == ".png") {
      ++pictures;
      fs::copy_file(entry.path(), kept / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    }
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

TEST_F(PageWalkTest, AnEndedWebProcessEndsTheRunWithItsError) {
  Start();
  // Once the welcome screen shows, the page's web process goes.
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  bool welcome = false;
  while (!welcome && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& shown : Shown(States())) welcome = welcome || shown == "welcome";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(welcome);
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
    const auto started = std::chrono::steady_clock::now();
    Start();
    const std::optional<int> status = WaitForInstaller();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, Seconds(45));
    EXPECT_TRUE(Logged("Setup", c.logged));
    EXPECT_TRUE(Logged("Setup", "The page did not answer within 30 s"));
  }
}

// The test installer without its stand-ins: the network check, the sign-in
// in the sign-in web view (the identity service's page, or with a web user
// the browser's web sign-on), the token exchange, the profile and
// organisations, the survey, the carousel and the package service all go to
// the local server.
class RealServicesWalkTest : public PageWalkTest {
 protected:
  // Walks to the installed desktop app, through `screens`, the sign-in
  // page's user signing in as `signInFlow` says (AddIdentityRoutes); the
  // requests the server got, as "METHOD path".
  std::vector<std::string> Walk(const std::string& userGuid,
                                const std::vector<std::string>& screens,
                                const std::string& signInFlow = "") {
    // Not a local package copy: the install library's package comes from the
    // package service.
    fs::remove_all(root_.Under(std::string(kCopy) + "/packages"));
    fs::remove_all(root_.Under(std::string(kCopy) + "/resources"));
    const std::string service = root_.Under("service");
    fs::copy(QUORVANE_PACKAGE_SERVICE, service, fs::copy_options::recursive);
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
    Json::Value facts;
    facts["administrator"] = false;
    for (const char* key :
         {"identity.production", "delegated.production", "dez.production", "dezCdn.production",
          "personalization.production", "audience.production", "beacon.production",
          "ingest.production", "zir.production"})
      facts["services"][key] = server.BaseUrl();
    root_.WriteFacts(KIVOUtils::JsonUtils::WriteCompact(facts));
    Start();
    const std::optional<int> status = WaitForInstaller();
    EXPECT_TRUE(status.has_value());
    if (status) {
      EXPECT_EQ(*status, 0);
    }
    EXPECT_TRUE(InOrder(screens, Shown(States())));
    EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
    served_ = server.Requests();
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
  ScopedEnv services_{testing_support::kServicesVariable, "1"};
  ScopedEnv ca_{"QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE};
  ScopedEnv webTrust_{testing_support::kWebTrustVariable, QUORVANE_SERVICES_CERTIFICATE};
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
  ExpectCleanLog("websso");
}

// The sign-in page's user picks the type-3 sign-in, in a window of its own,
// or a social one, in the browser while the sign-in view waits; each a run
// of its own, as a stored sign-in would skip the next one.
class OtherSignInWalkTest : public RealServicesWalkTest {
 protected:
  // Walks with `flow`'s user; `requests` come in this order, with the code
  // exchange only when `viaBrowser` (which also opens the browser).
  void WalkSignIn(const std::string& flow, const std::vector<std::string>& requests,
                  bool viaBrowser) {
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
    ExpectCleanLog(flow);
  }
};

// The type-3 page's redirect does not load (its host is the first-run
// address): the device token it carries completes the sign-in all the same.
TEST_F(OtherSignInWalkTest, SignsInInTheType3Window) {
  WalkSignIn("type3",
             {"GET /vek/authorize/v1/", "GET /vek/type3/v1/signin", "POST /vek/token/v1",
              "GET /vek/organizations/v2", "GET /core/v1/applications"},
             false);
}

TEST_F(OtherSignInWalkTest, SignsInSociallyInTheBrowser) {
  WalkSignIn("social",
             {"GET /vek/authorize/v1/", "GET /vek/social/v1/wait", "GET /vek/social/v1/finish",
              "POST /vek/token/v1", "POST /vek/token/v1", "GET /vek/organizations/v2",
              "GET /core/v1/applications"},
             true);
}

}  // namespace
