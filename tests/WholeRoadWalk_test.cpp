// The whole road as a person walks it, with nothing standing in for any part
// of the installer: the test installer without its stand-ins, at its real
// page on a virtual display, against the local server for every service.
// The person launches it for a product, signs in on the identity service's
// page, answers the survey and the personal-data notice; the elevated child
// downloads the install library and installs the desktop app, the parent
// starts the core library and installs the product through the Apps panel
// with its progress on the page, then launches the product and the desktop
// app. The screenshots of every screen passed are kept in
// <build>/tests/road-screenshots/<walk>/. Then the same road behind a proxy
// that asks for credentials, over a slow network, and with the package
// service's host refusing connections.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/JsonUtils.h"
#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/FreePort.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "testing/Tinyproxy.h"
#include "tests/testing/PageWalk.h"

namespace {

using namespace page_walk;
using testing_support::FreePort;

// What the page's user (tests/testing/page-user.js) answers the proxy alert
// with.
constexpr char kProxyUser[] = "proxy-user";
constexpr char kProxyPassword[] = "proxy-secret";

// The product a walk's installer is launched for.
struct LaunchProduct {
  const char* sapCode;
  const char* version;
  const char* name;
};
constexpr LaunchProduct kStudio = {"QSTD", "24.1.0", "Oravo Studio"};
// The sibling product, whose run starts the suite's desktop service early.
constexpr LaunchProduct kLumet = {"QLMT", "3.2.0", "Oravo Lumet"};
// The desktop app's own launch (a hub app).
constexpr LaunchProduct kDesktopApp = {"KQVC", "5.0.1.381", "Oravo Quorvane"};

// What stands between the installer and its services on one walk.
struct Road {
  const char* name;
  bool proxy = false;            // tinyproxy asking for kProxyUser and kProxyPassword
  uint64_t bytesPerSecond = 0;   // each package response's cap; 0: none
  const char* deadService = "";  // this service's host refuses connections
  LaunchProduct product = kStudio;
  const char* missingPackage = "";  // the package service answers this product's package 404
};

// The requests the local server got, as "METHOD path".
std::vector<std::string> Requests(const testing_support::LocalServiceServer& server) {
  std::vector<std::string> requests;
  for (const testing_support::RecordedRequest& request : server.Requests())
    requests.push_back(request.method + " " + request.path);
  return requests;
}

// The JSON lines of a stand-in's launch log, parsed.
std::vector<Json::Value> LaunchRecords(const std::string& log) {
  std::vector<Json::Value> records;
  for (const std::string& line : testing_support::readLines(log)) {
    Json::Value record;
    if (KIVOUtils::JsonUtils::Parse(line, record)) records.push_back(record);
  }
  return records;
}

// Whether a launch record has the argument `wanted`, or with `prefix` set,
// one that begins with it.
bool HasArgument(const Json::Value& record, const std::string& wanted, bool prefix = false) {
  for (const Json::Value& argument : record["arguments"])
    if (prefix ? argument.asString().rfind(wanted, 0) == 0 : argument.asString() == wanted)
      return true;
  return false;
}

class WholeRoadWalkTest : public ServicesPageWalkTest {
 protected:
  // Walks `road` to its end; the installer's exit status, nothing when it
  // hung (which fails the test). The server stays up for the checks.
  std::optional<int> Walk(const Road& road) {
    const std::string service = ServePackages();
    if (*road.missingPackage != '\0')
      WriteFile(
          service + "/packages/" + road.missingPackage + "/" + road.missingPackage + ".zip.faults",
          R"([{"fault": "status", "status": 404, "times": 1000}])");
    testing_support::LocalServiceServer::Options options;
    options.packageService = service;
    options.downloadRate = road.bytesPerSecond;
    fs::create_directories(root_.Under("server"));
    server_ = std::make_unique<testing_support::LocalServiceServer>(root_.Under("server"), options);
    // A product's launch, for a person without a web sign-on: the sign-in
    // starts on the identity service's page.
    WriteFile(bundle() + "/Contents/Resources/config.xml",
              std::string("<config><sapCode>") + road.product.sapCode + "</sapCode><version>" +
                  road.product.version + "</version><productName>" + road.product.name +
                  "</productName><environment>PROD</environment>"
                  "<locale>en_US</locale><showSurvey>true</showSurvey><showPII>true</showPII>"
                  "<manifestUrl>file://" +
                  service + "/packages/OQVX/package.manifest</manifestUrl></config>");
    std::map<std::string, std::string> elsewhere;
    if (*road.deadService != '\0')
      elsewhere[road.deadService] = "https://127.0.0.1:" + std::to_string(FreePort());
    NameServices(server_->BaseUrl(), elsewhere);
    std::unique_ptr<testing_support::Tinyproxy> proxy;
    std::vector<std::unique_ptr<ScopedEnv>> proxyEnvironment;
    if (road.proxy) {
      proxy =
          std::make_unique<testing_support::Tinyproxy>(root_.path(), kProxyUser, kProxyPassword);
      if (!proxy->ok()) {
        ADD_FAILURE() << proxy->why();
        return std::nullopt;
      }
      for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        proxyEnvironment.push_back(std::make_unique<ScopedEnv>(name, proxy->url().c_str()));
      for (const char* name : {"no_proxy", "NO_PROXY"})
        proxyEnvironment.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    Start();
    const std::optional<int> status = WaitForInstaller();
    if (proxy) proxyLog_ = ReadFile(proxy->log());
    const size_t pictures = KeepScreenshots(fs::path(QUORVANE_ROAD_SCREENSHOTS) / road.name);
    EXPECT_GE(pictures, Shown(States()).size());
    return status;
  }

  // Every whole percent the page's bar showed, in order.
  // The whole list, for a failure's message (gtest's printer cuts it).
  static std::string Joined(const std::vector<int>& percents) {
    std::string text;
    for (int percent : percents) text += std::to_string(percent) + " ";
    return text;
  }

  std::vector<int> Percents() const {
    const std::vector<Json::Value> states = States();
    std::vector<int> percents;
    if (states.empty()) return percents;
    for (const Json::Value& percent : states.back()["percents"])
      percents.push_back(std::stoi(percent.asString()));
    return percents;
  }

  // The texts the minutes-left line showed on the main screen, each once.
  std::vector<std::string> MinutesLeft() const {
    std::vector<std::string> shown;
    for (const Json::Value& state : States())
      if (state["screen"].asString() == "main" && state["alert"].isNull() &&
          (shown.empty() || shown.back() != state["minutesLeft"].asString()))
        shown.push_back(state["minutesLeft"].asString());
    return shown;
  }

  // The walk ended with the desktop app installed, the product installed
  // through the Apps panel, and both launched.
  void ExpectInstalledAndLaunched(const std::optional<int>& status) {
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // The desktop app, installed by the elevated child from the package the
    // install library came in.
    EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
    EXPECT_TRUE(Logged("Admin", "Performing operations for state: INSTALL_OQV"));
    EXPECT_TRUE(InOrder({"GET /core/v1/applications", "GET /packages/QVLBS/OravoKPM.zip"},
                        Requests(*server_)));
    // The core library the desktop app's package put in place installed the
    // product through its Apps panel.
    const std::string journal = ReadFile(root_.Under("tmp/core-library.log"));
    EXPECT_NE(journal.find("panel install QSTD"), std::string::npos) << journal;
    EXPECT_TRUE(Logged("Setup", "Performing operations for state: INSTALL_PRODUCT"));
    EXPECT_TRUE(Logged("Setup", "Start QVIM workflow returned: 0"));
    EXPECT_TRUE(Logged("Setup", "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"));
    // The products data lists a companion to install alongside the product:
    // the panel announced it, the installer counted it as a contributor to
    // the bar, and the panel installed it from its own package, first.
    EXPECT_TRUE(Logged("Setup", "Adding QCMP as progress contributor"));
    EXPECT_TRUE(Logged("Setup", "Install-Started for product QCMP"));
    EXPECT_TRUE(Logged("Setup", "Install finished for product QCMP"));
    EXPECT_TRUE(InOrder({"GET /packages/QCMP/QCMP.zip", "GET /packages/QSTD/QSTD.zip"},
                        Requests(*server_)));
    EXPECT_EQ(ReadFile(root_.Under("Applications/Oravo Companion/Companion.txt")),
              "Oravo Companion 1.0\n");
    EXPECT_TRUE(fs::exists(root_.Under("Applications/Oravo Studio/Studio.txt")));
    // The bar only went forward, and moved during the products' install:
    // with no product size in the launch configuration the desktop app
    // takes the first half; in the second the companion's share takes the
    // whole product bar, so its steps show there.
    const std::vector<int> percents = Percents();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << Joined(percents);
    EXPECT_GE(std::count_if(percents.begin(), percents.end(),
                            [](int percent) { return percent > 50 && percent < 100; }),
              3)
        << Joined(percents);
    // The product's launch and the desktop app's, which starts hidden and
    // takes the second install helper over.
    EXPECT_TRUE(ProductLaunchRecorded());
    const std::vector<Json::Value> launches =
        LaunchRecords(root_.Under("tmp/desktop-app-launches.log"));
    ASSERT_EQ(launches.size(), 1u);
    const std::string launch = KIVOUtils::JsonUtils::WriteCompact(launches[0]);
    EXPECT_TRUE(HasArgument(launches[0], "--showwindow=false")) << launch;
    EXPECT_TRUE(HasArgument(launches[0], "--helperBridgeName=", true)) << launch;
    EXPECT_FALSE(Logged("Setup", "Failed to reinit second Install Helper"));
  }

  // The analytics journal has the product's launch.
  bool ProductLaunchRecorded() const {
    for (const auto& event :
         testing_support::ReadAnalyticsJournal(server_->analyticsJournal(), "ingest"))
      if (event.Name().find("rez-product-launch") != std::string::npos) return true;
    return false;
  }

  // The Setup process's log messages, in order.
  std::vector<std::string> SetupLines() const {
    std::vector<std::string> lines;
    for (const DizLine& line : root_.DizLog())
      if (line.mode == "Setup") lines.push_back(line.message);
    return lines;
  }

  std::unique_ptr<testing_support::LocalServiceServer> server_;
  std::string proxyLog_;
};

TEST_F(WholeRoadWalkTest, APersonWalksFromTheLaunchToTheLaunchedProduct) {
  const std::optional<int> status = Walk({"whole-road"});
  EXPECT_EQ(Shown(States()), (std::vector<std::string>{"survey", "pii", "main", "launching"}));
  ExpectInstalledAndLaunched(status);
  // Signed in on the identity service's page; the survey sent, the carousel
  // and the features fetched before the packages.
  EXPECT_TRUE(InOrder({"GET /vek/social/v1/providers", "GET /vek/authorize/v1/",
                       "POST /vek/token/v1", "POST /oravo-dez-external/core/v2/context",
                       "POST /v1/fetchcontent", "GET /oravo-dez-external/core/v3/features",
                       "GET /core/v1/applications", "GET /packages/QVLBS/OravoKPM.zip"},
                      Requests(*server_)));
}

// The sibling product's road: while the Apps panel installs it, the run
// starts the suite's desktop service, which the desktop app's package put in
// place, as the console user; the desktop app then hears that the service
// already runs, and the suite's command centre is told to refresh its
// deployments.
TEST_F(WholeRoadWalkTest, SiblingProductStartsTheDesktopServiceWhileItInstalls) {
  Road road{"sibling-product"};
  road.product = kLumet;
  const std::optional<int> status = Walk(road);
  EXPECT_EQ(Shown(States()), (std::vector<std::string>{"survey", "pii", "main", "launching"}));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
  EXPECT_TRUE(InOrder({"GET /core/v1/applications", "GET /packages/QVLBS/OravoKPM.zip",
                       "GET /packages/QLMT/QLMT.zip"},
                      Requests(*server_)));
  EXPECT_EQ(ReadFile(root_.Under("Applications/Oravo Lumet/Lumet.txt")), "Oravo Lumet 1.0\n");

  // Started once, by the installer's own call, before the panel's extraction
  // and the product's end; the stand-in accepted the start.
  const std::vector<Json::Value> services =
      LaunchRecords(root_.Under("tmp/desktop-service-launches.log"));
  ASSERT_EQ(services.size(), 1u);
  EXPECT_FALSE(services[0].isMember("refused")) << services[0]["refused"].asString();
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_TRUE(KIVOUtils::ConsoleUser::Get(user, uid, gid));
  EXPECT_EQ(services[0]["euid"].asLargestInt(), static_cast<Json::LargestInt>(uid));
  EXPECT_EQ(services[0]["root"].asString(), root_.path());
  EXPECT_TRUE(
      InOrder({"Performing operations for state: INSTALL_PRODUCT",
               "Pre launching Oravo Zadudov Service", "Starting thread for Extraction Progress.",
               "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"},
              SetupLines()));
  EXPECT_FALSE(Logged("Setup", "Launched Oravo Zadudov Service from path"));

  // The product's launch, then the desktop app's, hidden, told of the
  // service.
  EXPECT_TRUE(ProductLaunchRecorded());
  const std::vector<Json::Value> apps = LaunchRecords(root_.Under("tmp/desktop-app-launches.log"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(HasArgument(apps[0], "--showwindow=false"));
  EXPECT_TRUE(HasArgument(apps[0], "--ovdPrelaunched=true"))
      << KIVOUtils::JsonUtils::WriteCompact(apps[0]);

  // The core library that installed the product passed the deployment
  // refresh to the command centre before the run ended it.
  std::vector<std::string> journal;
  for (const std::string& line : testing_support::readLines(root_.Under("tmp/core-library.log")))
    if (line.rfind("host ", 0) != 0) journal.push_back(line);
  EXPECT_TRUE(InOrder({"panel install QLMT", "panel extract QLMT complete",
                       "oqvx.localapps.panel.refresh.deployment ODCS ok", "finalize"},
                      journal));
}

// The desktop app's own launch (a hub app): the elevated child installs the
// desktop app; the core library's Apps panel installs the companion its
// products data lists alongside the desktop app, and that install's end
// moves the run on to the launch: the desktop app's, with its window, once.
TEST_F(WholeRoadWalkTest, AHubAppRunEndsWhenItsAutoInstallsDo) {
  Road road{"hub-app"};
  road.product = kDesktopApp;
  const std::optional<int> status = Walk(road);
  EXPECT_EQ(Shown(States()), (std::vector<std::string>{"survey", "pii", "main", "launching"}));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
  EXPECT_TRUE(Logged("Admin", "Performing operations for state: INSTALL_OQV"));
  // The panel had no product of its own to install, only the companion,
  // from its package, counted into the product bar.
  const std::string journal = ReadFile(root_.Under("tmp/core-library.log"));
  EXPECT_NE(journal.find("panel install hub product"), std::string::npos) << journal;
  EXPECT_NE(journal.find("panel download QCMP complete"), std::string::npos) << journal;
  EXPECT_EQ(ReadFile(root_.Under("Applications/Oravo Companion/Companion.txt")),
            "Oravo Companion 1.0\n");
  const std::vector<std::string> requests = Requests(*server_);
  EXPECT_TRUE(
      InOrder({"GET /packages/QVLBS/OravoKPM.zip", "GET /packages/QCMP/QCMP.zip"}, requests));
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& request) {
                            return request.find("/packages/QSTD/") != std::string::npos;
                          }),
            0);
  EXPECT_TRUE(Logged("Setup", "Adding QCMP as progress contributor"));
  // The companion's end, not a report of the panel's own, took the run on.
  EXPECT_TRUE(InOrder({"Install finished for product QCMP",
                       "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"},
                      SetupLines()));
  const std::vector<int> percents = Percents();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << Joined(percents);
  EXPECT_GE(std::count_if(percents.begin(), percents.end(),
                          [](int percent) { return percent > 50 && percent < 100; }),
            3)
      << Joined(percents);
  // The desktop app is the product: launched once, with its window shown,
  // taking the second install helper over; no other product is launched.
  const std::vector<Json::Value> launches =
      LaunchRecords(root_.Under("tmp/desktop-app-launches.log"));
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(HasArgument(launches[0], "--showwindow=false"));
  EXPECT_TRUE(HasArgument(launches[0], "--helperBridgeName=", true))
      << KIVOUtils::JsonUtils::WriteCompact(launches[0]);
  EXPECT_FALSE(Logged("Setup", "Failed to reinit second Install Helper"));
  EXPECT_FALSE(ProductLaunchRecorded());
}

// The hub app's auto-install product cannot be had: the page shows the
// product's install error with a retry; the person quits at it, and the run
// ends with the quit's code, the desktop app in place and nothing launched.
TEST_F(WholeRoadWalkTest, AHubAppsFailedAutoInstallShowsItsErrorAndLaunchesNothing) {
  Road road{"hub-app-auto-install-fails"};
  road.product = kDesktopApp;
  road.missingPackage = "QCMP";
  const std::optional<int> status = Walk(road);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 215);
  const std::vector<Json::Value> states = States();
  EXPECT_TRUE(InOrder({"survey", "pii", "main", "alert-error", "alert-quit"}, Shown(states)));
  const auto error = std::find_if(states.begin(), states.end(), [](const Json::Value& state) {
    return state["alert"].asString() == "alert-error";
  });
  ASSERT_NE(error, states.end());
  // The package service's refusal, in the panel's own code.
  EXPECT_EQ((*error)["errorCode"].asString(), "Error code: C125")
      << KIVOUtils::JsonUtils::WriteCompact(*error);
  std::vector<std::string> buttons;
  for (const Json::Value& button : (*error)["errorButtons"]) buttons.push_back(button.asString());
  EXPECT_EQ(buttons, (std::vector<std::string>{"error-quit", "error-retry"}));
  EXPECT_TRUE(fs::exists(root_.Under(kAppFolder)));
  EXPECT_FALSE(fs::exists(root_.Under("Applications/Oravo Companion")));
  EXPECT_TRUE(LaunchRecords(root_.Under("tmp/desktop-app-launches.log")).empty());
  EXPECT_FALSE(Logged("Setup", "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"));
  // Nothing of the package: only the peers' journals are left.
  for (const std::string& file : root_.TemporaryFiles())
    EXPECT_EQ(fs::path(file).extension(), ".log") << file;
}

// The same road under worse conditions, each ending as the installer says it
// should, with the page showing the person what to do.
struct WorseRoad {
  Road road;
  std::vector<std::string> screens;  // as Shown() gives them
  int exitStatus;
  // The error alert's code and the buttons it offers; "" when none shows.
  const char* errorCode;
  std::vector<std::string> errorButtons;
  const char* failureLogged;  // by the elevated child, once
};

void PrintTo(const WorseRoad& c, std::ostream* out) { *out << c.road.name; }

class WorseRoadWalkTest : public WholeRoadWalkTest,
                          public ::testing::WithParamInterface<WorseRoad> {};

TEST_P(WorseRoadWalkTest, EndsAsTheInstallerSaysWithThePageShowingWhatToDo) {
  const WorseRoad& c = GetParam();
  // The estimate's clock runs a minute a second, so that its first minute's
  // wait passes while the package comes.
  ScopedEnv clock(testing_support::kPageClockRateVariable, "60");
  const std::optional<int> status = Walk(c.road);
  ASSERT_TRUE(status.has_value());
  const std::vector<Json::Value> states = States();
  EXPECT_TRUE(InOrder(c.screens, Shown(states)));
  if (*c.errorCode == '\0') {
    ExpectInstalledAndLaunched(status);
  } else {
    EXPECT_EQ(*status, c.exitStatus);
    const auto error = std::find_if(states.begin(), states.end(), [](const Json::Value& state) {
      return state["alert"].asString() == "alert-error";
    });
    ASSERT_NE(error, states.end());
    EXPECT_NE((*error)["errorCode"].asString().find(c.errorCode), std::string::npos)
        << KIVOUtils::JsonUtils::WriteCompact(*error);
    EXPECT_FALSE((*error)["errorText"].asString().empty());
    std::vector<std::string> buttons;
    for (const Json::Value& button : (*error)["errorButtons"]) buttons.push_back(button.asString());
    EXPECT_EQ(buttons, c.errorButtons);
    int failures = 0;
    for (const DizLine& line : root_.DizLog())
      if (line.mode == "Admin" && line.message.rfind(c.failureLogged, 0) == 0) ++failures;
    EXPECT_EQ(failures, 1) << c.failureLogged;
    // Nothing half-installed or half-downloaded: no application, no part or
    // resume file of a download, no product install begun.
    EXPECT_FALSE(fs::exists(root_.Under("Applications/Utilities/Oravo Quorvane")));
    EXPECT_EQ(root_.TemporaryFiles(), std::vector<std::string>{});
    EXPECT_FALSE(Logged("Setup", "Performing operations for state: INSTALL_PRODUCT"));
  }
  if (c.road.proxy) {
    // Every service was reached through the proxy, which asked first.
    EXPECT_NE(proxyLog_.find("CONNECT"), std::string::npos) << proxyLog_;
  }
  if (c.road.bytesPerSecond != 0) {
    // The minutes left showed: first the wait, then estimates.
    const std::vector<std::string> minutesLeft = MinutesLeft();
    ASSERT_GE(minutesLeft.size(), 2u) << ::testing::PrintToString(minutesLeft);
    EXPECT_EQ(minutesLeft.front(), "Calculating time left\u2026");
    const std::regex estimate("About [0-9]+\u2013[0-9]+ minutes left|Less than a minute left");
    EXPECT_TRUE(std::any_of(minutesLeft.begin(), minutesLeft.end(), [&](const std::string& text) {
      return std::regex_match(text, estimate);
    })) << ::testing::PrintToString(minutesLeft);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, WorseRoadWalkTest,
    ::testing::Values(
        WorseRoad{{"behind-a-proxy", true},
                  {"alert-proxy", "survey", "pii", "main", "launching"},
                  0,
                  "",
                  {},
                  ""},
        WorseRoad{
            {"slow-network", false, 60000}, {"survey", "pii", "main", "launching"}, 0, "", {}, ""},
        // The person quits at the error, which offers a retry, so the quit
        // is asked first; the error on the page is no longer the run's, and
        // the quit's code ends it.
        WorseRoad{{"package-service-down", false, 0, "dezCdn"},
                  {"survey", "pii", "main", "alert-error", "alert-quit"},
                  215,
                  "P207",
                  {"error-quit", "error-retry"},
                  "Failed in  downloading application xml at path "}),
    [](const ::testing::TestParamInfo<WorseRoad>& row) {
      std::string name = row.param.road.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
