#include "messaging/QVIMMessageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/XMLParser.h"
#include "messaging/testing/FakeQVIMNeighbours.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ComponentLogCapture;
using FakeNeighbours = testing_support::FakeQVIMNeighbours;
using testing_support::LocalServiceServer;
using testing_support::TempRoot;
using VaskSDK::AppletMessageOutput;
using VaskSDK::MessageObject;

constexpr char kProxyUser[] = "proxy-user";
constexpr char kProxyPassword[] = "proxy-secret";
constexpr char kSharedCore[] =
    "Library/Application Support/Oravo/Oravo Zadudov Common/Core/Core.dylib";

std::vector<std::string> CoreJournal(const TempRoot& root, bool hostLines) {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFile(root.Under("tmp/core-library.log")));
  for (std::string line; std::getline(in, line);)
    if ((line.rfind("host ", 0) == 0) == hostLines) lines.push_back(line);
  return lines;
}

// The one-off download folders left in the root's temporary folder.
std::vector<std::string> FetchFolders(const TempRoot& root) {
  std::vector<std::string> folders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root.Under("tmp"), error))
    if (entry.path().filename().string().rfind("oqv-fetch-", 0) == 0)
      folders.push_back(entry.path().filename().string());
  return folders;
}

bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines)
    if (line == wanted) return true;
  return false;
}

void PlaceCore(const TempRoot& root, const std::string& library) {
  const std::string path = root.Under(kSharedCore);
  fs::create_directories(fs::path(path).parent_path());
  // A new file, not the old one rewritten: a library once loaded stays
  // mapped, and the loader knows a file it has loaded by its identity.
  fs::remove(path);
  fs::copy_file(library, path);
  fs::copy_file(library + ".sig", path + ".sig", fs::copy_options::overwrite_existing);
}

class CoreHostTest : public ::testing::Test {
 protected:
  CoreHostTest() {
    auto neighbours = std::make_unique<FakeNeighbours>();
    neighbours_ = neighbours.get();
    host_ = std::make_unique<QVIMMessageManager>(std::move(neighbours));
  }

  // A local server for the panel's downloads: it serves the root's "service"
  // folder, which the facts file names as the package service.
  std::unique_ptr<LocalServiceServer> ServePanelPackages() {
    fs::create_directories(root_.Under("server"));
    LocalServiceServer::Options options;
    options.packageService = root_.Under("service");
    auto server = std::make_unique<LocalServiceServer>(root_.Under("server"), options);
    testing_support::WriteFacts(
        root_, "{\"services\": {\"dezCdn.production\": \"" + server->BaseUrl() + "\"}}");
    return server;
  }

  TempRoot root_;
  FakeNeighbours* neighbours_;
  std::unique_ptr<QVIMMessageManager> host_;
};

TEST_F(CoreHostTest, StartSequenceRunsInOrderAgainstTheCoreLibrary) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  ASSERT_EQ(host_->startWorkflow(), 0);
  EXPECT_EQ(host_->state(), 2);
  EXPECT_EQ(host_->finalizeCore(), 0);
  const std::vector<std::string> expected = {
      "initialize ok",
      "LoadApplet Core ok",
      "pwa_openSession TMB_Native ok",
      "pwa_setLicenseAgreementInformation TMB_Native ok",
      "pwa_closeSession TMB_Native ok",
      "ProcessCommandLine Core ok",
      "GetCurrentApplicationVersion Core ok",
      "SetOQVVersion Core ok",
      "SetPersonGuid Core ok",
      "oqvx.analytics.ets.addGlobalParams Analytics_CoreExt ok",
      "oqvx.analytics.ingest.addGlobalParams Analytics_CoreExt ok",
      "LoadApplet Core ok",
      "proxyCredentialsUpdated AppsPanel_BL ok",
      "ProcessCommandLine Core ok",
      "$ProcessCommandLine AppsPanel_BL ok",
      "panel install hub product",
      "UserContextData AppsPanel_BL ok",
      "UnloadApplet Core ok",
      "UnloadApplet Core ok",
      "finalize",
  };
  EXPECT_EQ(CoreJournal(root_, false), expected);
  // The panel's questions, asked from its own thread, got the installer's answers.
  const std::vector<std::string> asked = CoreJournal(root_, true);
  EXPECT_TRUE(Contains(asked, "host getVEKClientID -> IolqebumRiloyfmpy_u0_6"));
  EXPECT_TRUE(Contains(asked, "host profile given"));
  EXPECT_TRUE(Contains(asked, "host getDataforService -> <products/>"));
  const std::vector<float> progress = neighbours_->progress();
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(std::vector<float>(progress.begin(), progress.begin() + 4),
            (std::vector<float>{1, 2, 3, 4}));
  // The provisioning applet kept the agreement in its own record.
  EXPECT_NE(testing_support::ReadFile(
                root_.Under("Library/Application Support/Oravo/Oravo Zadudov Common/TMB/"
                            "LicenseAgreements.xml"))
                .find("dguid=\"4F1@Example\""),
            std::string::npos);
}

// The deployment refresh goes to the command centre's extension, as the
// core library peer checks; the same message to an applet of that name is
// refused there.
TEST_F(CoreHostTest, DeploymentRefreshReachesTheCommandCentre) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  ASSERT_EQ(host_->startWorkflow(), 0);
  EXPECT_TRUE(host_->refreshDeployment());
  MessageObject toApplet;
  toApplet.targetType = "Applet";
  toApplet.targetAppletID = "ODCS";
  toApplet.isAsync = true;
  toApplet.messageName = "oqvx.localapps.panel.refresh.deployment";
  (void)host_->sendMessage(toApplet);
  EXPECT_EQ(host_->finalizeCore(), 0);
  const std::vector<std::string> journal = CoreJournal(root_, false);
  EXPECT_TRUE(Contains(journal, "oqvx.localapps.panel.refresh.deployment ODCS ok"));
  EXPECT_TRUE(
      Contains(journal, "oqvx.localapps.panel.refresh.deployment ODCS bad: target type Applet"));
}

// The lines of `journal` that start with `prefix`, without it, joined by
// spaces.
std::string LinesAfter(const std::vector<std::string>& journal, const std::string& prefix) {
  std::string joined;
  for (const std::string& line : journal)
    if (line.rfind(prefix, 0) == 0)
      joined += (joined.empty() ? "" : " ") + line.substr(prefix.size());
  return joined;
}

// The panel installs the launch product with progress; after its error or
// popup the user's retry or cancel reaches it and it goes on or stops. A
// failed download is fetched again on retry; a cancel stops a download
// under way. No row leaves a part of the package behind.
TEST_F(CoreHostTest, PanelInstallsTheLaunchProductAndTakesTheUsersAnswers) {
  const std::string config = root_.Under("tmp/productInfo.xml");
  testing_support::WriteFile(config, "<product_info><SAPCode>ZOLM</SAPCode></product_info>");
  // The panel fetches the product's package from the package service.
  testing_support::ScopedEnv trust("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  LocalServiceServer::Options options;
  options.packageService = root_.Under("service");
  const std::string package = root_.Under("service/packages/ZOLM/ZOLM.zip");
  fs::create_directories(fs::path(package).parent_path());
  fs::copy_file(std::string(QUORVANE_PACKAGE_SERVICE) + "/packages/QSTD/QSTD.zip", package);
  constexpr char kNotFound[] = R"([{"fault": "status", "status": 404}])";
  constexpr char kStalled[] = R"([{"fault": "stall", "after": 0, "ms": 60000}])";
  const struct {
    const char* fault;
    const char* packageFaults;  // the service's script for the package, or null
    int32_t error;              // the first record of type 4, 0 for none, -1 the download's start
    const char* action;
    const char* answer;     // the journal's line for the panel's UserAction
    const char* downloads;  // the journal's "panel download ZOLM" outcomes
    int32_t end;            // 3 installed, else the final error code
    bool proxy = false;     // through a proxy that wants kProxyUser and kProxyPassword
  } cases[] = {
      {"", nullptr, 0, nullptr, nullptr, "complete", 3},
      {"panel-slow-extract", nullptr, 0, nullptr, nullptr, "complete", 3},
      {"panel-error:DiskFullError", nullptr, 120, "retry", "userActionProperty retry ZOLM_1.0",
       "complete", 3},
      {"panel-error:networkDisconnect", nullptr, 118, "cancel",
       "userActionProperty cancel ZOLM_1.0", "complete", 205},
      {"panel-global-error:InvalidUrl", nullptr, 125, "retry",
       "productsAppErrorGlobalUserAction retry ", "complete", 3},
      {"panel-conflict", nullptr, 131, "retry", "userActionAppsPopup primary conflict-1",
       "complete", 3},
      {"panel-conflict", nullptr, 131, "cancel", "userActionAppsPopup secondary conflict-1",
       "complete", 205},
      {"", kNotFound, 125, "retry", "userActionProperty retry ZOLM_1.0", "failed complete", 3},
      {"", kNotFound, 125, "cancel", "userActionProperty cancel ZOLM_1.0", "failed", 205},
      {"", kStalled, -1, "cancel", "userActionProperty cancel ZOLM_1.0", "stopped", 205},
      // The proxy refuses the panel, which has no credentials yet; the
      // person's give them, and the panel fetches again with them.
      {"", nullptr, 124, "retry", nullptr, "failed complete", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + (c.packageFaults ? c.packageFaults : ""));
    // Each host its own file: the library a host unloads stays mapped, and
    // the loader would answer a later load of the same file under a new name
    // with it, and keep that name for it.
    PlaceCore(root_, QUORVANE_CORE_LIBRARY);
    testing_support::ScopedEnv fault("QUORVANE_CORE_FAULT", c.fault);
    if (c.packageFaults != nullptr)
      testing_support::WriteFile(package + ".faults", c.packageFaults);
    // A server of its own: it counts the script's entries spent from its start.
    fs::remove_all(root_.Under("server"));
    fs::create_directories(root_.Under("server"));
    LocalServiceServer::Options rowOptions = options;
    if (c.proxy) {
      rowOptions.tunnel = true;
      rowOptions.proxyUser = kProxyUser;
      rowOptions.proxyPassword = kProxyPassword;
    }
    LocalServiceServer server(root_.Under("server"), rowOptions);
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> proxyEnvironment;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(server.tunnelPort());
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      proxyEnvironment.push_back(
          std::make_unique<testing_support::ScopedEnv>(name, c.proxy ? proxyUrl.c_str() : nullptr));
    for (const char* name : {"no_proxy", "NO_PROXY"})
      proxyEnvironment.push_back(std::make_unique<testing_support::ScopedEnv>(name, nullptr));
    testing_support::WriteFacts(
        root_, "{\"services\": {\"dezCdn.production\": \"" + server.BaseUrl() + "\"}}");
    auto neighbours = std::make_unique<FakeNeighbours>();
    neighbours_ = neighbours.get();
    neighbours_->launchConfig = config;
    host_ = std::make_unique<QVIMMessageManager>(std::move(neighbours));
    host_->appsPanel().setTickPeriod(std::chrono::milliseconds(20));
    ASSERT_EQ(host_->startWorkflow(), 0);
    const auto findRecord = [&](int32_t type, int32_t code) -> std::optional<size_t> {
      for (int wait = 0; wait < 6000; ++wait) {
        {
          std::lock_guard<std::mutex> hold(neighbours_->lock);
          for (size_t i = 0; i < neighbours_->records.size(); ++i)
            if (neighbours_->records[i].type == type && neighbours_->records[i].errorCode == code)
              return i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return std::nullopt;
    };
    if (c.error != 0) {
      // The download's start is the panel's first progress.
      const std::optional<size_t> error = c.error < 0 ? findRecord(2, 0) : findRecord(4, c.error);
      ASSERT_TRUE(error.has_value());
      if (c.error == 131) {
        std::lock_guard<std::mutex> hold(neighbours_->lock);
        EXPECT_NE(neighbours_->recordTexts[*error].errorParamXml.find(
                      "<conflictingProcess> Photo Viewer</conflictingProcess>"),
                  std::string::npos);
      }
      // The package is there for the retry.
      fs::remove(package + ".faults");
      AppsPanelUserAction action;
      action.action = c.action;
      if (c.proxy) {
        action.proxyUser = kProxyUser;
        action.proxyPassword = kProxyPassword;
      }
      EXPECT_EQ(host_->onUIAction(action), 0);
    }
    const std::optional<size_t> end = c.end == 3 ? findRecord(3, 0) : findRecord(4, c.end);
    ASSERT_TRUE(end.has_value());
    if (std::string(c.downloads).find("complete") != std::string::npos) {
      std::lock_guard<std::mutex> hold(neighbours_->lock);
      // The panel's own progress came before, on the host's base.
      bool progressed = false;
      for (size_t i = 0; i < *end; ++i)
        progressed = progressed || (neighbours_->records[i].type == 2 &&
                                    neighbours_->records[i].progress == 46.0f);
      EXPECT_TRUE(progressed);
      // The host's ticks filled the panel's long extraction phase.
      if (std::string(c.fault) == "panel-slow-extract") {
        EXPECT_GT(std::count_if(neighbours_->records.begin(), neighbours_->records.begin() + *end,
                                [](const ProductProgressRecord& r) { return r.type == 1; }),
                  0);
      }
    }
    EXPECT_EQ(host_->finalizeCore(), 0);
    const std::vector<std::string> journal = CoreJournal(root_, false);
    EXPECT_TRUE(Contains(journal, "panel install ZOLM"));
    EXPECT_EQ(LinesAfter(journal, "panel download ZOLM "), c.downloads);
    EXPECT_EQ(fs::exists(root_.Under("Applications/Oravo Studio/Studio.txt")), c.end == 3);
    EXPECT_EQ(FetchFolders(root_), std::vector<std::string>{});
    fs::remove_all(root_.Under("Applications/Oravo Studio"));
    if (c.answer != nullptr) {
      EXPECT_TRUE(Contains(journal, std::string("UserAction AppsPanel_BL ok")));
      EXPECT_TRUE(Contains(journal, std::string("panel UserAction ") + c.answer));
    }
    for (const std::string& line : journal) EXPECT_EQ(line.find(" bad"), std::string::npos) << line;
    fs::remove(root_.Under("tmp/core-library.log"));
    fs::remove(package + ".faults");
  }
}

// The event types of the deployment events the panel sent, a run of one
// type once.
std::vector<std::string> EventTypes(const std::vector<std::string>& calls) {
  std::vector<std::string> types;
  for (const std::string& call : calls) {
    if (call.rfind("event ", 0) != 0) continue;
    KIVOUtils::XMLParser event;
    std::string type;
    if (!event.initWithXMLString(call.substr(6)) ||
        !event.stringValueForXQuery("/message/eventType", type))
      type = "unreadable";
    if (types.empty() || types.back() != type) types.push_back(type);
  }
  return types;
}

// The error codes of the "Install-Error" events the panel sent, in order.
std::vector<std::string> InstallErrorCodes(const std::vector<std::string>& calls) {
  std::vector<std::string> codes;
  for (const std::string& call : calls) {
    KIVOUtils::XMLParser event;
    std::string type, code;
    if (call.rfind("event ", 0) == 0 && event.initWithXMLString(call.substr(6)) &&
        event.stringValueForXQuery("/message/eventType", type) && type == "Install-Error") {
      (void)event.stringValueForXQuery("/message/errorCode", code);
      codes.push_back(code);
    }
  }
  return codes;
}

// The products data lists products to install alongside the launch product:
// the panel announces those that are product codes, installs each from its
// own package first, with its deployment events, and the launch product
// after it; a failed one is offered again, and the user's cancel of it ends
// the whole install.
TEST_F(CoreHostTest, PanelInstallsTheProductsListedAlongsideFirst) {
  const std::string config = root_.Under("tmp/productInfo.xml");
  testing_support::WriteFile(config, "<product_info><SAPCode>ZOLM</SAPCode></product_info>");
  testing_support::ScopedEnv trust("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  for (const char* code : {"ZOLM", "ZCMP"}) {
    const std::string package =
        root_.Under(std::string("service/packages/") + code + "/" + code + ".zip");
    fs::create_directories(fs::path(package).parent_path());
    fs::copy_file(std::string(QUORVANE_PACKAGE_SERVICE) + "/packages/" +
                      (code == std::string("ZOLM") ? "QSTD/QSTD.zip" : "QCMP/QCMP.zip"),
                  package);
  }
  const std::string companion = root_.Under("service/packages/ZCMP/ZCMP.zip");
  const struct {
    const char* name;
    const char* action;  // the user's answer to the companion's error; null: none comes
    std::vector<std::string> events;
    int32_t end;  // 3 installed, else the final error code
  } cases[] = {
      {"installs", nullptr, {"Install-Start", "Install-Progress", "Install"}, 3},
      {"retried",
       "retry",
       {"Install-Start", "Install-Progress", "Install-Error", "Install-Progress", "Install"},
       3},
      {"cancelled",
       "cancel",
       {"Install-Start", "Install-Progress", "Install-Error", "Install-Cancel"},
       205},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceCore(root_, QUORVANE_CORE_LIBRARY);
    if (c.action != nullptr)
      testing_support::WriteFile(companion + ".faults", R"([{"fault": "status", "status": 404}])");
    fs::remove_all(root_.Under("server"));
    const std::unique_ptr<LocalServiceServer> server = ServePanelPackages();
    auto neighbours = std::make_unique<FakeNeighbours>();
    neighbours_ = neighbours.get();
    neighbours_->launchConfig = config;
    // Another product's list, a code twice and one that is no product code.
    neighbours_->products =
        "<channels><channel><products>"
        "<product id=\"ZOTH\"><autoInstalls><autoInstall><sapcode>ZOTH2</sapcode></autoInstall>"
        "</autoInstalls></product>"
        "<product id=\"ZOLM\"><autoInstalls><autoInstall><sapcode>ZCMP</sapcode></autoInstall>"
        "<autoInstall><sapcode>../ZCMP</sapcode></autoInstall>"
        "<autoInstall><sapcode>ZCMP</sapcode></autoInstall></autoInstalls></product>"
        "</products></channel></channels>";
    neighbours_->contributors = {"ZCMP"};
    host_ = std::make_unique<QVIMMessageManager>(std::move(neighbours));
    ASSERT_EQ(host_->startWorkflow(), 0);
    // Waits up to 60 s for `done`, asked under the neighbours' lock.
    const auto waitFor = [&](const std::function<bool()>& done) {
      for (int wait = 0; wait < 6000; ++wait) {
        {
          std::lock_guard<std::mutex> hold(neighbours_->lock);
          if (done()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    const auto ended = [&] {
      for (const ProductProgressRecord& record : neighbours_->records)
        if (record.type == (c.end == 3 ? 3 : 4) && (c.end == 3 || record.errorCode == c.end))
          return true;
      return false;
    };
    if (c.action != nullptr) {
      ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> events = EventTypes(neighbours_->calls);
        return std::find(events.begin(), events.end(), "Install-Error") != events.end();
      }));
      fs::remove(companion + ".faults");
      AppsPanelUserAction action;
      action.action = c.action;
      EXPECT_EQ(host_->onUIAction(action), 0);
    }
    EXPECT_TRUE(waitFor(ended));
    EXPECT_EQ(host_->finalizeCore(), 0);
    std::vector<std::string> calls;
    {
      std::lock_guard<std::mutex> hold(neighbours_->lock);
      calls = neighbours_->calls;
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(),
              "status <AutoInstalls><AutoInstall><sapcode>ZCMP</sapcode></AutoInstall>"
              "</AutoInstalls>");
    EXPECT_EQ(EventTypes(calls), c.events);
    // The missing package's error is the panel's own code, which the page
    // shows as it is.
    EXPECT_EQ(InstallErrorCodes(calls),
              c.action != nullptr ? std::vector<std::string>{"125"} : std::vector<std::string>{});
    const std::vector<std::string> journal = CoreJournal(root_, false);
    EXPECT_TRUE(Contains(journal, "panel auto-install bad: not a product code: ../ZCMP"));
    // The companion's package came first, and the product's only after it.
    const std::string downloads = LinesAfter(journal, "panel download ");
    EXPECT_EQ(downloads.rfind("ZCMP complete", 0) == 0 ||
                  downloads.rfind("ZCMP failed ZCMP complete", 0) == 0,
              c.end == 3)
        << downloads;
    EXPECT_EQ(downloads.find("ZOLM") != std::string::npos, c.end == 3) << downloads;
    EXPECT_EQ(fs::exists(root_.Under("Applications/Oravo Companion/Companion.txt")), c.end == 3);
    EXPECT_EQ(fs::exists(root_.Under("Applications/Oravo Studio/Studio.txt")), c.end == 3);
    EXPECT_EQ(FetchFolders(root_), std::vector<std::string>{});
    fs::remove_all(root_.Under("Applications"));
    fs::remove(root_.Under("tmp/core-library.log"));
  }
}

// The desktop app's own run (a hub app) names no product: the panel installs
// only what its products data lists alongside the desktop app, and announces
// the status even when that is nothing, as the run waits for it.
TEST_F(CoreHostTest, HubRunInstallsOnlyWhatIsListedAlongsideTheDesktopApp) {
  testing_support::ScopedEnv trust("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  fs::create_directories(root_.Under("service/packages/QCMP"));
  fs::copy_file(std::string(QUORVANE_PACKAGE_SERVICE) + "/packages/QCMP/QCMP.zip",
                root_.Under("service/packages/QCMP/QCMP.zip"));
  const std::unique_ptr<LocalServiceServer> server = ServePanelPackages();
  const struct {
    const char* name;
    const char* listed;  // the desktop app's autoInstalls, "" for none
    const char* status;
    std::vector<std::string> events;
  } cases[] = {
      {"a companion",
       "<autoInstalls><autoInstall><sapcode>QCMP</sapcode></autoInstall></autoInstalls>",
       "status <AutoInstalls><AutoInstall><sapcode>QCMP</sapcode></AutoInstall></AutoInstalls>",
       {"Install-Start", "Install-Progress", "Install"}},
      {"nothing", "", "status <AutoInstalls></AutoInstalls>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceCore(root_, QUORVANE_CORE_LIBRARY);
    auto neighbours = std::make_unique<FakeNeighbours>();
    neighbours_ = neighbours.get();
    neighbours_->hubApp = true;
    // A product's list beside the desktop app's is not the hub run's.
    neighbours_->products = std::string("<channels><channel><products>") +
                            "<product id=\"QSTD\"><autoInstalls><autoInstall><sapcode>QOTH"
                            "</sapcode></autoInstall></autoInstalls></product>"
                            "<product id=\"KQVC\">" +
                            c.listed + "</product></products></channel></channels>";
    neighbours_->contributors = {"QCMP"};
    host_ = std::make_unique<QVIMMessageManager>(std::move(neighbours));
    ASSERT_EQ(host_->startWorkflow(), 0);
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(neighbours_->lock);
          return Contains(neighbours_->calls, c.status) &&
                 EventTypes(neighbours_->calls) == c.events;
        },
        std::chrono::seconds(60), "the status and the events of the row"));
    EXPECT_EQ(host_->finalizeCore(), 0);
    std::vector<std::string> calls;
    {
      std::lock_guard<std::mutex> hold(neighbours_->lock);
      calls = neighbours_->calls;
      // Nothing of a product of the panel's own: no completion, no error.
      for (const ProductProgressRecord& record : neighbours_->records)
        EXPECT_TRUE(record.type != 3 && record.type != 4) << record.type;
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), c.status);
    const std::vector<std::string> journal = CoreJournal(root_, false);
    EXPECT_TRUE(Contains(journal, "panel install hub product"));
    EXPECT_EQ(LinesAfter(journal, "panel download "), c.events.empty() ? "" : "QCMP complete");
    EXPECT_EQ(fs::exists(root_.Under("Applications/Oravo Companion/Companion.txt")),
              !c.events.empty());
    EXPECT_EQ(FetchFolders(root_), std::vector<std::string>{});
    fs::remove_all(root_.Under("Applications"));
    fs::remove(root_.Under("tmp/core-library.log"));
  }
}

TEST_F(CoreHostTest, MissingProductEndsTheSequenceWithError302) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  neighbours_->productAvailable = false;
  neighbours_->hubApp = true;
  ASSERT_EQ(host_->startWorkflow(), 0);
  ASSERT_FALSE(neighbours_->records.empty());
  const ProductProgressRecord& last = neighbours_->records.back();
  EXPECT_EQ(last.type, 4);
  EXPECT_EQ(last.errorCode, 302);
  EXPECT_EQ(last.progress, 3);
  EXPECT_FALSE(Contains(CoreJournal(root_, false), "ProcessCommandLine Core ok"));
  // A hub app records no licence agreement.
  EXPECT_FALSE(Contains(CoreJournal(root_, false), "pwa_openSession TMB_Native ok"));
  (void)host_->finalizeCore();
}

TEST_F(CoreHostTest, CancelWhileTheProductsDataLoadsStopsBeforeTheCommandLine) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  neighbours_->onFetch = [this] {
    AppsPanelUserAction cancel;
    cancel.action = "cancel";
    EXPECT_EQ(host_->onUIAction(cancel), 1);
  };
  ASSERT_EQ(host_->startWorkflow(), 0);
  EXPECT_EQ(host_->state(), 3);
  EXPECT_FALSE(Contains(CoreJournal(root_, false), "ProcessCommandLine Core ok"));
  (void)host_->finalizeCore();
}

TEST_F(CoreHostTest, FaultyCoreLibrariesTakeTheErrorPath) {
  struct Case {
    const char* name;
    const char* library;  // null: none placed
    const char* fault;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", nullptr, nullptr, "Unable to load core library at path"},
      {"without processMessage", QUORVANE_CORE_LIBRARY_WITHOUT_PROCESS_MESSAGE, nullptr,
       "lacks the export processMessage"},
      {"throws in initialize", QUORVANE_CORE_LIBRARY, "crash-in-initialize",
       "Core library failed with an exception in initialize"},
      {"initialize fails", QUORVANE_CORE_LIBRARY, "initialize-fails",
       "Error during initializing Core and Core Extensions! with return value : 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (c.library != nullptr) PlaceCore(root, c.library);
    testing_support::ScopedEnv fault("QUORVANE_CORE_FAULT", c.fault);
    ComponentLogCapture log;
    auto neighbours = std::make_unique<FakeNeighbours>();
    FakeNeighbours& seen = *neighbours;
    QVIMMessageManager host(std::move(neighbours));
    EXPECT_EQ(host.startWorkflow(), 1);
    EXPECT_TRUE(log.anyLineContains(c.logged));
    EXPECT_EQ(log.levelOf("Some error occured in initializing Core library."), 50);
    EXPECT_EQ(seen.progress(), std::vector<float>{1});
    EXPECT_FALSE(Contains(CoreJournal(root, false), "LoadApplet Core ok"));
    EXPECT_EQ(host.finalizeCore(), 0);
  }
}

TEST_F(CoreHostTest, CallbackAfterFinalizeIsRefused) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  testing_support::ScopedEnv fault("QUORVANE_CORE_FAULT", "callback-after-finalize");
  ComponentLogCapture log;
  ASSERT_EQ(host_->startWorkflow(), 0);
  EXPECT_EQ(host_->finalizeCore(), 0);
  // The library's thread calls once finalize has returned, before the
  // library is unloaded (or later, where the unload leaves it loaded).
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return Contains(CoreJournal(root_, true), "host late getVEKClientID -> "); },
      std::chrono::seconds(60), "the library's late call"));
  EXPECT_EQ(log.levelOf("Refusing a message from the core library after finalize"), 50);
}

// finalizeCore may come while the start sequence still waits for the panel:
// it ends that wait and finalizes once the sequence has returned.
TEST_F(CoreHostTest, FinalizeWaitsForTheStartSequenceAndEndsItsWait) {
  PlaceCore(root_, QUORVANE_CORE_LIBRARY);
  testing_support::ScopedEnv fault("QUORVANE_CORE_FAULT", "panel-silent");
  std::atomic<int> result{-1};
  std::thread sequence([&] { result = host_->startWorkflow(); });
  const bool waiting = testing_support::WaitUntil(
      [&] { return neighbours_->progress().size() >= 5; }, std::chrono::seconds(60),
      "the start sequence to wait for the panel");
  EXPECT_TRUE(waiting);
  if (!waiting) {
    (void)host_->finalizeCore();
    sequence.join();
    return;
  }
  ASSERT_EQ(neighbours_->progress().size(), 5u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->finalizeCore(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  sequence.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CoreJournal(root_, false).back(), "finalize");
  EXPECT_EQ(neighbours_->progress().back(), 5);
}

MessageObject From(const char* sender, const char* name, const std::string& payload) {
  MessageObject message;
  message.senderAppletID = sender;
  message.messageName = name;
  message.payload = payload;
  return message;
}

TEST_F(CoreHostTest, AnswersWhatTheCoreLibraryAndItsAppletsAsk) {
  struct Case {
    const char* name;
    const char* sender;
    const char* message;
    std::string payload;
    std::string answer;
  };
  const Case cases[] = {
      {"products", "X", "getDataforService", "<Service><name>product</name></Service>",
       "<products/>"},
      {"products in another case", "X", "getDataforService",
       "<Service><name>Product</name></Service>", ""},
      {"service payload not XML", "X", "getDataforService", "<Service>", ""},
      {"client id to the panel too", "AppsPanel_BL", "getVEKClientID", "",
       "IolqebumRiloyfmpy_u0_6"},
      {"actions before the features were read", "X", "GetActionsForId",
       "<data><actionListID>L</actionListID><phase>pre</phase></data>", ""},
      {"anything else", "X", "ShowSpinner", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageObject message = From(c.sender, c.message, c.payload);
    AppletMessageOutput output;
    EXPECT_TRUE(host_->processMessage(message.convertToMessageStruct(), output));
    VaskSDK::ReleaseFunction release = nullptr;
    const char* answer = output.GetOutput(&release);
    EXPECT_EQ(std::string(answer), c.answer);
    if (release != nullptr) release(answer);
  }
  neighbours_->actionsTable = {{"L", {{"pre", "<actions/>"}}}};
  for (const auto& [phase, answer] :
       {std::pair<std::string, std::string>{"pre", "<actions/>"}, {"post", ""}}) {
    MessageObject message =
        From("X", "GetActionsForId",
             "<data><actionListID>L</actionListID><phase>" + phase + "</phase></data>");
    AppletMessageOutput output;
    EXPECT_TRUE(host_->processMessage(message.convertToMessageStruct(), output));
    EXPECT_EQ(output.text, answer) << phase;
  }
  MessageObject profile = From("X", "GetUserProfileXml", "");
  AppletMessageOutput output;
  EXPECT_FALSE(host_->processMessage(profile.convertToMessageStruct(), output));
  EXPECT_NE(output.text.find("<AccessToken>token</AccessToken>"), std::string::npos);
}

TEST_F(CoreHostTest, OnlyThePanelsOwnMessagesReachThePanel) {
  ComponentLogCapture log;
  AppletMessageOutput output;
  MessageObject other = From("Other", "UpdateHeaderBar", "<xmldata/>");
  EXPECT_TRUE(host_->processMessage(other.convertToMessageStruct(), output));
  EXPECT_FALSE(host_->appsPanel().panelReady());
  MessageObject panel = From("AppsPanel_BL", "UpdateHeaderBar", "<xmldata/>");
  EXPECT_TRUE(host_->processMessage(panel.convertToMessageStruct(), output));
  EXPECT_TRUE(host_->appsPanel().panelReady());
}

// Callbacks come on the core library's threads, several at once.
TEST_F(CoreHostTest, CallbacksMayOverlap) {
  neighbours_->actionsTable = {{"L", {{"pre", "<actions/>"}}}};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool actions = (i + t) % 2 == 0;
        MessageObject message =
            actions ? From("X", "GetActionsForId",
                           "<data><actionListID>L</actionListID><phase>pre</phase></data>")
                    : From("X", "getVEKClientID", "");
        VaskSDK::ReleaseFunction release = nullptr;
        const char* answer =
            QVIMMessageManager::coreMessageCallback(message.convertToMessageStruct(), &release);
        if (std::string(answer) != (actions ? "<actions/>" : "IolqebumRiloyfmpy_u0_6")) ++wrong;
        if (release != nullptr) release(answer);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(QVIMMessageManager, ApplicationXmlNamesTheCommandCentreOnlyWhenPrelaunching) {
  for (const bool prelaunch : {false, true}) {
    SCOPED_TRACE(prelaunch);
    KIVOUtils::XMLParser document;
    ASSERT_TRUE(document.initWithXMLString(QVIMMessageManager::ApplicationXml("/c", prelaunch)));
    std::vector<std::string> names;
    document.stringValueListForXQuery("/Application/coreExtensions/coreExtension/name", names);
    std::vector<std::string> expected = {"LocManager", "Analytics", "C3Prefs", "ElevationManager"};
    if (prelaunch) expected.insert(expected.begin(), "CmdCntr");
    EXPECT_EQ(names, expected);
    std::string id;
    ASSERT_TRUE(document.stringValueForXQuery("/Application/@ApplicationID", id));
    EXPECT_EQ(id, "REZ");
    ASSERT_TRUE(document.stringValueForXQuery("/Application/AppletRoles/AppletRole/AppletID", id));
    EXPECT_EQ(id, "ProcessExe");
  }
}

TEST_F(CoreHostTest, PanelProgressIsMappedAboveTheStartSequencesShare) {
  for (const auto& [panel, reported] : {std::pair<float, float>{50, 55}, {0, 10}, {100, 100}}) {
    ProductProgressRecord record;
    record.progress = panel;
    EXPECT_EQ(host_->relayPanelProgress(record), 0);
    EXPECT_FLOAT_EQ(neighbours_->records.back().progress, reported) << panel;
  }
}

}  // namespace
