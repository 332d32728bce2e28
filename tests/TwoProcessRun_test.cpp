// A windowed run as two real processes (tests/testing/TwoProcessRoad.h):
// what crosses between the parent and its elevated child, and how the
// child's fetch from the package service ends.
#include <gtest/gtest.h>
#include <json/value.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "download/testing/LocalDownloads.h"
#include "foundation/utils/JsonUtils.h"
#include "packages/UnzipHandler.h"
#include "packages/ValidatorFactory.h"
#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "tests/testing/TwoProcessRoad.h"

namespace {

using namespace two_process_road;

// `expected` ("received name" or "sent name") appear in `lines` in this order.
::testing::AssertionResult InOrder(const std::vector<std::string>& expected,
                                   const std::vector<PageLine>& lines) {
  size_t next = 0;
  std::string all;
  for (const PageLine& line : lines) {
    const std::string text = line.direction + " " + line.name;
    all += "\n  " + text;
    if (next < expected.size() && text == expected[next]) ++next;
  }
  if (next == expected.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

// The records SignedInWorkflowNeighbours wrote, by step.
Json::Value RecordOf(const std::string& path, const std::string& step) {
  for (const std::string& text : testing_support::readLines(path)) {
    Json::Value record;
    if (KIVOUtils::JsonUtils::Parse(text, record) && record["step"].asString() == step)
      return record;
  }
  return Json::Value();
}

// What the package service gets wrong, in the test root's copy of it.
enum class ServiceFault {
  kNone,
  kOneCorruptSegment,     // one response of the package brings a wrong byte
  kNoApplications,        // "applications.xml" is missing
  kNoPackage,             // the package's ZIP is missing
  kServerError,           // every request for the package answers 500
  kManifestNotXml,        // the package's manifest is not XML
  kSegmentNeverValid,     // the validation data wants other bytes for a segment
  kArchiveDoesNotUnpack,  // the package arrives intact but cannot be unpacked
};

class TwoProcessRunTest : public TwoProcessRoadTest {
 protected:
  std::string recordPath() const { return root_.Under("tmp/signed-in-installer.jsonl"); }

  void Break(ServiceFault fault) {
    switch (fault) {
      case ServiceFault::kNone:
        return;
      case ServiceFault::kOneCorruptSegment:
        // The first GET is the engine's two-byte probe.
        WriteFile(package("OravoKPM.zip.faults"),
                  R"([{"fault": "none", "method": "GET"},
                      {"fault": "corrupt", "method": "GET", "after": 100}])");
        return;
      case ServiceFault::kNoApplications:
        fs::remove(service() + "/applications.xml");
        return;
      case ServiceFault::kNoPackage:
        fs::remove(package("OravoKPM.zip"));
        return;
      case ServiceFault::kServerError:
        WriteFile(package("OravoKPM.zip.faults"), R"([{"fault": "status", "status": 500,
                                                       "times": 1000}])");
        return;
      case ServiceFault::kManifestNotXml:
        WriteFile(package("manifest.xml"), "no manifest here");
        return;
      case ServiceFault::kSegmentNeverValid: {
        std::string validation = ReadFile(package("validation.xml"));
        // The first digit of segment 3's digest.
        const size_t digest = validation.find("<segment segmentNumber=\"3\">");
        ASSERT_NE(digest, std::string::npos);
        char& first = validation[validation.find('>', digest) + 1];
        first = first == '0' ? '1' : '0';
        WriteFile(package("validation.xml"), validation);
        return;
      }
      case ServiceFault::kArchiveDoesNotUnpack: {
        std::string zip = ReadFile(package("OravoKPM.zip"));
        zip[200] ^= 0x5A;  // inside the library's deflated data
        WriteFile(package("OravoKPM.zip"), zip);
        auto validator = oravo::PackageDownloadManager::ValidatorFactory().createFromType("TYPE1");
        ASSERT_TRUE(validator->createSignatureFile(package("OravoKPM.zip"),
                                                   package("validation.xml"), 65536));
        return;
      }
    }
  }
};

TEST_F(TwoProcessRunTest, WalkCrossesBetweenParentAndElevatedChild) {
  Break(ServiceFault::kNoApplications);
  WritePageScript(true);
  StartParent();
  const pid_t parentPid = parent_;
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  const std::optional<int> status = WaitForParent(kRunBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound));
  // The run failed (the child's error), and the windowed run says so.
  EXPECT_NE(*status, 0);

  // The helper tool started this same executable with the channel's name
  // and the parent's process id, which the child watches.
  ASSERT_EQ(child->arguments.size(), 4u);
  EXPECT_EQ(child->arguments[0], fs::canonical(installer_).string());
  EXPECT_EQ(child->arguments[1].rfind("--pipename=", 0), 0u);
  EXPECT_GT(child->arguments[1].size(), std::string("--pipename=").size());
  EXPECT_EQ(child->arguments[2], "--locale=en_US");
  EXPECT_EQ(child->arguments[3], "--pid=" + std::to_string(parentPid));

  // The walk, and what the child showed and was told through the parent's page.
  const std::vector<PageLine> page = transcript();
  EXPECT_TRUE(InOrder(
      {"sent documentReady", "received initialize", "received showProxyAlert",
       "sent proxyAlertLoginButtonClicked", "received showWelcomeScreen",
       "sent welcomeContinueButtonClick", "received showSurveyScreen",
       "sent surveyContinueButtonClicked", "received showPiiScreen",
       "sent piiContinueButtonClicked", "received showMainScreen", "received showErrorAlert",
       "sent cancelButtonClicked", "received showQuittingScreen"},
      page));

  // The child's failure: the package service has no applications description.
  const PageLine* error = FindPageLine(page, "received", "showErrorAlert");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->data.find("\"errorCode\":\"P213\""), std::string::npos) << error->data;

  const std::vector<DizLine> log = root_.DizLog();
  // View messages, child to page and page to child.
  EXPECT_TRUE(
      Logged(log, "Admin", "Sending message to other viewMediator: 'showErrorAlert' fromView:0"));
  EXPECT_TRUE(Logged(log, "Setup",
                     "Message received from other viewMediator: 'showErrorAlert' fromView:0"));
  EXPECT_TRUE(Logged(log, "Setup",
                     "Sending message to other viewMediator: 'cancelButtonClicked' fromView:1"));
  EXPECT_TRUE(Logged(log, "Admin",
                     "Message received from other viewMediator: 'cancelButtonClicked' fromView:1"));
  EXPECT_TRUE(Logged(log, "Admin", "Executing UI action: 4"));
  // State blocks: each performs a state only the other one set.
  EXPECT_TRUE(
      Logged(log, "Admin", "Performing operations for state: DOWNLOAD_OQV_APPLICATION_XML"));
  EXPECT_FALSE(
      Logged(log, "Setup", "Performing operations for state: DOWNLOAD_OQV_APPLICATION_XML"));
  EXPECT_TRUE(Logged(log, "Setup", "Performing operations for state: TERMINATE_REZ"));
  // Both ended their runs.
  EXPECT_TRUE(Logged(log, "Admin", kWorkflowEnd));
  EXPECT_TRUE(Logged(log, "Setup", kWorkflowEnd));

  // Init data and proxy credentials: what the child held when its work began.
  const Json::Value parent = RecordOf(recordPath(), "networkCheck");
  const Json::Value elevated = RecordOf(recordPath(), "applicationsDownload");
  ASSERT_TRUE(parent.isObject());
  ASSERT_TRUE(elevated.isObject());
  EXPECT_FALSE(parent["elevatedChild"].asBool());
  EXPECT_TRUE(elevated["elevatedChild"].asBool());
  EXPECT_EQ(elevated["pid"].asInt64(), child->pid);
  EXPECT_FALSE(parent["sessionId"].asString().empty());
  for (const char* field : {"sessionId", "installHelperPipeName", "installHelper2PipeName"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(elevated[field], parent[field]);
  }
  EXPECT_EQ(elevated["proxyUser"].asString(), kProxyUser);
  EXPECT_EQ(elevated["proxyPassword"].asString(), kProxyPassword);
  // The password crossed, but reached no log line.
  for (const DizLine& line : log) EXPECT_EQ(line.message.find(kProxyPassword), std::string::npos);

  // Both ended: no pipe of the run's channels is left in /tmp.
  const std::vector<std::string> channels = {
      parent["installHelperPipeName"].asString(), parent["installHelper2PipeName"].asString(),
      child->arguments[1].substr(std::string("--pipename=").size())};
  for (const std::string& channel : channels) {
    ASSERT_FALSE(channel.empty());
    for (const char* end : {"_IN", "_OUT"})
      EXPECT_FALSE(fs::exists("/tmp/" + channel + end)) << channel << end;
  }
}

// The parent waits on the page, showing the child's error; killing either
// process ends the other, each writing the end of its run.
TEST_F(TwoProcessRunTest, KillingTheElevatedChildEndsTheParent) {
  Break(ServiceFault::kNoApplications);
  WritePageScript(false);
  StartParent();
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  ASSERT_TRUE(WaitFor([&] { return pageReceived("showErrorAlert"); }, kRunBound));
  ASSERT_EQ(kill(child->pid, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound));

  ASSERT_TRUE(WaitForParent(kEndBound).has_value());
  const std::vector<DizLine> log = root_.DizLog();
  EXPECT_TRUE(Logged(log, "Setup", "Error CB_PktID_Terminate"));
  EXPECT_TRUE(Logged(log, "Setup", "Error Case: In parent process and otherProcessNotActive"));
  EXPECT_TRUE(Logged(log, "Setup", "Performing operations for state: FATAL_ERROR_STATE"));
  EXPECT_TRUE(Logged(log, "Setup", kWorkflowEnd));
  EXPECT_FALSE(Logged(log, "Admin", kWorkflowEnd));
}

TEST_F(TwoProcessRunTest, KillingTheParentEndsTheElevatedChild) {
  Break(ServiceFault::kNoApplications);
  WritePageScript(false);
  StartParent();
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  ASSERT_TRUE(WaitFor([&] { return pageReceived("showErrorAlert"); }, kRunBound));
  ASSERT_EQ(kill(parent_, SIGKILL), 0);
  ASSERT_TRUE(WaitForParent(kEndBound).has_value());

  EXPECT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound))
      << "the elevated child did not end within " << kEndBound.count() << " s";
  const std::vector<DizLine> log = root_.DizLog();
  EXPECT_TRUE(Logged(log, "Admin", "Error CB_PktID_Terminate"));
  EXPECT_TRUE(Logged(log, "Admin", kWorkflowEnd));
  EXPECT_FALSE(Logged(log, "Setup", kWorkflowEnd));
}

// `all` is `a` and `b` merged, each keeping its own order.
bool IsInterleaving(const std::vector<std::string>& all, const std::vector<std::string>& a,
                    const std::vector<std::string>& b) {
  if (all.size() != a.size() + b.size()) return false;
  // can[i][j]: the first i of `a` and j of `b` make the first i + j of `all`.
  std::vector<std::vector<bool>> can(a.size() + 1, std::vector<bool>(b.size() + 1, false));
  can[0][0] = true;
  for (size_t i = 0; i <= a.size(); ++i)
    for (size_t j = 0; j <= b.size(); ++j) {
      if (i > 0 && can[i - 1][j] && a[i - 1] == all[i + j - 1]) can[i][j] = true;
      if (j > 0 && can[i][j - 1] && b[j - 1] == all[i + j - 1]) can[i][j] = true;
    }
  return can[a.size()][b.size()];
}

// A post the page thread makes after its click moved the workflow on: it
// races with what the workflow thread posts next, so it is only known to
// follow `after`, the screen it answers, and the page thread's earlier posts.
struct RacingPost {
  std::string event;
  std::string after;
};

// Takes `posts` out of `names`: each must come once, after its `after`, in
// the order given.
void TakeOutRacingPosts(std::vector<std::string>& names, const std::vector<RacingPost>& posts) {
  std::vector<size_t> at;
  for (const RacingPost& post : posts) {
    const auto found = std::find(names.begin(), names.end(), post.event);
    ASSERT_NE(found, names.end()) << post.event << " " << ::testing::PrintToString(names);
    ASSERT_EQ(std::count(names.begin(), names.end(), post.event), 1) << post.event;
    const auto index = static_cast<size_t>(found - names.begin());
    EXPECT_LT(std::find(names.begin(), names.end(), post.after), found)
        << post.event << " came before " << post.after;
    if (!at.empty()) {
      EXPECT_LT(at.back(), index) << post.event << " came before the post before it";
    }
    at.push_back(index);
  }
  std::sort(at.rbegin(), at.rend());
  for (const size_t index : at) names.erase(names.begin() + static_cast<std::ptrdiff_t>(index));
}

// The windowed walk's events, as the analytics services got them from both
// processes: the parent's and the elevated child's sequences, each in its
// order, the two merged as their sender threads posted them.
TEST_F(TwoProcessRunTest, WalkRecordsItsEventsFromBothProcesses) {
  testing_support::LocalServiceServer server(root_.path());
  testing_support::ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  Json::Value facts;
  facts["administrator"] = false;
  for (const char* key :
       {"ingest.stage", "ingest.production", "zir.development", "zir.qa", "zir.stage",
        "zir.production", "personalization.production", "dez.production", "dezCdn.production"})
    facts["services"][key] = server.BaseUrl();
  root_.WriteFacts(KIVOUtils::JsonUtils::WriteCompact(facts));
  WritePageScript(true);
  StartParent();
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  ASSERT_TRUE(WaitForParent(kRunBound).has_value());
  ASSERT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound));

  const std::vector<std::string> parentIngest = {
      "rez-launch|Boot Strap|click|binary|",
      "rez-workflow-start|Boot Strap|check|vask-installed|no",
      "rez-security-prompt|Boot Strap|check|elevated-security|required",
      "rez-security-prompt-yes|Boot Strap|input|credentials|yes",
      "rez-ui-launch|Boot Strap|success|binary|", "|RIVO|check|signed-on-device|no",
      "|RIVO|check|signed-on-web|yes", "rez-webSSO-welcome|SSO|check|sso-experience|yes",
      "rez-welcome|SSO|render|welcome-page|",
      "rez-welcome-continue-clicked|SSO|click|continue|Continue",
      // The welcome screen offered web sign-on, which the sign-in took.
      "rez-login|SSO|success|signin|sso", "rez-survey|Survey|render|survey|",
      "|Survey|check|survey-filled|no", "|PII|check|pii-accepted-on-device|no",
      "rez-pii-notice|PII|render|screen|",
      // The double signs in without a profile: the carousel's request has no
      // body, which the service refuses.
      "rez-tarvik-call|Carousel|error|tarvik|", "rez-window-load|QVI Install|render|screen|"};
  const std::vector<std::string> parentZir = {"rez-launch",
                                              "rez-workflow-start",
                                              "rez-security-prompt",
                                              "rez-security-prompt-yes",
                                              "rez-ui-launch",
                                              "rez-proxy-mode",
                                              "rez-welcome",
                                              "rez-welcome-continue-clicked",
                                              "rez-login",
                                              "rez-survey",
                                              "rez-pii-notice",
                                              "rez-carousel-load-start",
                                              "rez-tarvik-call-fail",
                                              "rez-window-load"};
  // The service has no applications description: the child shows its error
  // (213), and the page's cancel reaches the child, which quits.
  const std::vector<std::string> childIngest = {"rez-quit-clicked|QVI Install|click|quit|"};
  const std::vector<std::string> childZir = {"rez-quit-clicked"};
  const auto ingest = testing_support::ReadAnalyticsJournal(server.analyticsJournal(), "ingest");
  const auto zir = testing_support::ReadAnalyticsJournal(server.analyticsJournal(), "zir");
  std::vector<std::string> ingestNames = testing_support::Names(ingest);
  std::vector<std::string> zirNames = testing_support::Names(zir);
  // The page thread sets the survey's and the notice's state before it posts
  // their answers, and the workflow thread goes on at once.
  ASSERT_NO_FATAL_FAILURE(TakeOutRacingPosts(
      ingestNames,
      {{"rez-survey-continue|Survey|select|skill|beginner", "rez-survey|Survey|render|survey|"},
       {"rez-survey-continue|Survey|select|job|", "rez-survey|Survey|render|survey|"},
       {"rez-survey-continue|Survey|select|purpose|", "rez-survey|Survey|render|survey|"},
       {"rez-pii-notice-continue|PII|click|accept|Start installing",
        "rez-pii-notice|PII|render|screen|"}}));
  ASSERT_NO_FATAL_FAILURE(
      TakeOutRacingPosts(zirNames, {{"rez-survey-continue", "rez-survey"},
                                    {"rez-pii-notice-continue", "rez-pii-notice"},
                                    {"DATA_COLLECTION_CONSENT_ACCEPTED ", "rez-pii-notice"}}));
  EXPECT_TRUE(IsInterleaving(ingestNames, parentIngest, childIngest))
      << ::testing::PrintToString(ingestNames);
  EXPECT_TRUE(IsInterleaving(zirNames, parentZir, childZir)) << ::testing::PrintToString(zirNames);

  // One run: the child's events carry the parent's session, and the quit
  // the child's error code.
  ASSERT_FALSE(ingest.empty());
  const std::string session = ingest.front().Data("event.session_guid");
  EXPECT_FALSE(session.empty());
  for (const auto& event : ingest) EXPECT_EQ(event.Data("event.session_guid"), session);
  for (const auto& event : zir) EXPECT_EQ(event.Param("rezSessionID"), session);
  for (const auto& event : ingest)
    if (event.Data("event.context_guid") == "rez-quit-clicked") {
      EXPECT_EQ(event.Data("event.error_code"), "213");
      EXPECT_EQ(event.Data("event.error_type"), "kpm");
      EXPECT_EQ(event.Data("qvi.screen"), "MAIN_SCREEN");
    }
}

// Without a local package copy: "applications.xml" and the install
// library's package come from the package service (one segment arrives
// corrupt and is fetched again), the package is verified and unpacked, the
// library loaded, and it installs the desktop app.
TEST_F(TwoProcessRunTest, InstallsTheDesktopAppFromThePackageService) {
  Break(ServiceFault::kOneCorruptSegment);
  WritePageScript(true);
  StartParent();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(root_.Under(kAppFolder)); }, kRunBound))
      << "the desktop app was not installed";
  const std::vector<DizLine> log = root_.DizLog();
  EXPECT_TRUE(Logged(log, "Admin", "KPM validation successful"));
  EXPECT_FALSE(pageReceived("showErrorAlert"));
  size_t gets = 0;
  for (const auto& request : server_->Requests())
    if (request.method == "GET" && request.path == "/packages/QVLBS/OravoKPM.zip") ++gets;
  // The probe, 30 segments of 64 KiB, and the corrupt one once more.
  const size_t segments = (fs::file_size(package("OravoKPM.zip")) + 65535) / 65536;
  EXPECT_EQ(gets, segments + 2);
}

// Without an install helper to launch, the child says so and ends; the
// parent does not wait the hour the handshake allows for a helper on the
// channel the child was to hand it to, but goes on within seconds.
TEST_F(TwoProcessRunTest, ParentDoesNotWaitForAHelperTheChildCouldNotLaunch) {
  fs::remove_all(root_.Under("ElevationManager"));
  WritePageScript(true);
  StartParent();
  ASSERT_TRUE(WaitFor(
      [&] { return Logged(root_.DizLog(), "Admin", "Failed to launch second Install Helper"); },
      kRunBound));
  // Within the bound a run's end has, not the handshake's hour.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Logged(root_.DizLog(), "Setup", "Failed to handshake with second Install Helper");
      },
      kEndBound));
}

struct FailureCase {
  const char* name;
  ServiceFault fault;
  const char* code;  // on the error alert
  const char* line;  // the child's one line of the failure
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PackageServiceFailureTest : public TwoProcessRunTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

// Each failure of the package service ends the child's fetch with its code
// on the page, once, and leaves nothing of the package behind.
TEST_P(PackageServiceFailureTest, ShowsItsCodeOnceAndLeavesNothingHalfMade) {
  const FailureCase& c = GetParam();
  Break(c.fault);
  WritePageScript(true);
  StartParent();
  ASSERT_TRUE(WaitForParent(kRunBound).has_value());
  int alerts = 0;
  for (const PageLine& line : transcript()) {
    if (line.direction != "received" || line.name != "showErrorAlert") continue;
    ++alerts;
    EXPECT_NE(line.data.find(std::string("\"errorCode\":\"") + c.code + "\""), std::string::npos)
        << line.data;
  }
  EXPECT_EQ(alerts, 1);
  int lines = 0;
  for (const DizLine& line : root_.DizLog())
    if (line.mode == "Admin" && line.message == c.line) ++lines;
  EXPECT_EQ(lines, 1) << c.line;
  EXPECT_FALSE(fs::exists(root_.Under(kAppFolder)));
  for (const std::string& file : root_.TemporaryFiles())
    EXPECT_TRUE(file == "signed-in-installer.jsonl" ||
                file.find("applications.xml") != std::string::npos)
        << file;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PackageServiceFailureTest,
    ::testing::Values(
        FailureCase{"package_missing", ServiceFault::kNoPackage, "P213", "Failed in download KPM "},
        FailureCase{"server_error", ServiceFault::kServerError, "P201", "Failed in download KPM "},
        FailureCase{"manifest_not_xml", ServiceFault::kManifestNotXml, "P214",
                    "Failed in download KPM "},
        // Retryable: the error offers a retry, and the cancel asks first.
        FailureCase{"segment_never_valid", ServiceFault::kSegmentNeverValid, "P205",
                    "Failed in download KPM "},
        FailureCase{"archive_does_not_unpack", ServiceFault::kArchiveDoesNotUnpack, "P46",
                    "Failed in download KPM "}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

struct ProductCase {
  const char* name;
  const char* fault;        // the core library peer's
  const char* errorAnswer;  // the page's answer to the panel's error
  const char* panelAnswer;  // the journal's line for the panel's UserAction, or ""
  bool installed;
  const char* downloads = "complete";   // the journal's "panel download QSTD" outcomes
  bool packageServed = true;            // false: the service lacks the product's package
  const char* packageFaults = nullptr;  // the service's script for the package
};

// The outcomes of the journal's lines that start with `prefix`, joined by
// spaces.
std::string LinesAfter(const std::string& journal, const std::string& prefix) {
  std::string joined;
  std::istringstream in(journal);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0)
      joined += (joined.empty() ? "" : " ") + line.substr(prefix.size());
  return joined;
}

// Every regular file below `folder`: relative path -> bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file())
      files[fs::relative(it->path(), folder).string()] = ReadFile(it->path().string());
  return files;
}

class ProductInstallRunTest : public TwoProcessRunTest,
                              public ::testing::WithParamInterface<ProductCase> {
 protected:
  // The launch product's own progress is what these runs follow.
  bool autoInstalls() const override { return false; }
};

}  // namespace

// A product's run: after the desktop app the parent installs the launch
// product through the core library the desktop app's package put in place,
// and its Apps panel, with the panel's progress on the page; the page's
// retry or cancel of the panel's error reaches the panel, which goes on or
// stops.
TEST_P(ProductInstallRunTest, InstallsTheLaunchProductThroughTheAppsPanel) {
  const ProductCase& c = GetParam();
  testing_support::ScopedEnv fault("QUORVANE_CORE_FAULT", c.fault);
  UseProductLaunch();
  const std::string productPackage = service() + "/packages/QSTD/QSTD.zip";
  const fs::path expected = root_.Under("expected");
  {
    oravo::PackageDownloadManager::UnzipHandler unzipper(productPackage.c_str());
    ASSERT_TRUE(unzipper.unzip(productPackage.c_str(), expected.c_str(), false,
                               oravo::PackageDownloadManager::UnzipHandler::kEntryModes));
  }
  ASSERT_FALSE(FilesBelow(expected).empty());
  if (!c.packageServed) fs::remove(productPackage);
  if (c.packageFaults != nullptr) WriteFile(productPackage + ".faults", c.packageFaults);
  WritePageScript(true, "page-transcript.jsonl", c.errorAnswer);
  StartParent();
  const std::optional<int> status = WaitForParent(kRunBound);
  ASSERT_TRUE(status.has_value());
  const std::vector<DizLine> log = root_.DizLog();
  const std::string journal = ReadFile(root_.Under("tmp/core-library.log"));
  EXPECT_NE(journal.find("panel install QSTD"), std::string::npos) << journal;
  // The product's files are the package's, through the engine, only once
  // the panel went on past its download; a failed download is fetched again
  // on the page's retry.
  const bool unpacked = c.packageServed && c.installed;
  EXPECT_EQ(LinesAfter(journal, "panel download QSTD "), c.downloads) << journal;
  const auto installedFiles = FilesBelow(root_.Under("Applications/Oravo Studio"));
  if (unpacked)
    EXPECT_EQ(installedFiles, FilesBelow(expected / "Oravo Studio"));
  else
    EXPECT_TRUE(installedFiles.empty());
  // The download's own folder went with it.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_.Under("tmp"), error))
    EXPECT_NE(entry.path().filename().string().rfind("oqv-fetch-", 0), 0u) << entry.path();
  EXPECT_EQ(journal.find(" bad"), std::string::npos) << journal;
  if (*c.panelAnswer != '\0') {
    EXPECT_NE(journal.find(std::string("panel UserAction ") + c.panelAnswer), std::string::npos)
        << journal;
  }
  const std::vector<PageLine> page = transcript();
  if (!c.packageServed) {
    // The panel's download error reaches the page as an alert.
    EXPECT_TRUE(InOrder({"received showErrorAlert"}, page));
    return;
  }
  // The panel's 40 reached the page: 49 on the product's half of the bar.
  bool progress = false;
  for (const PageLine& line : page)
    progress = progress || (line.direction == "received" && line.name == "updateProgress" &&
                            line.data.find("\"progress\":\"74.500000\"") != std::string::npos);
  EXPECT_TRUE(progress);
  // A cancel ends the run at once or, when the panel's report of the
  // cancellation comes first, goes on to the launch: either way it ends.
  if (c.installed) {
    EXPECT_TRUE(Logged(log, "Setup", "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"));
    EXPECT_EQ(*status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panel, ProductInstallRunTest,
    ::testing::Values(ProductCase{"installs", "", "cancelButtonClicked", "", true},
                      ProductCase{"error_retried", "panel-error:networkDisconnect", "retryClicked",
                                  "userActionProperty retry QSTD_1.0", true},
                      ProductCase{"conflict_retried", "panel-conflict", "retryClicked",
                                  "userActionAppsPopup primary conflict-1", true},
                      ProductCase{"error_cancelled", "panel-error:networkDisconnect",
                                  "cancelButtonClicked", "userActionProperty cancel QSTD_1.0",
                                  false},
                      ProductCase{"package_missing", "", "cancelButtonClicked",
                                  "userActionProperty cancel QSTD_1.0", false, "failed", false},
                      ProductCase{"download_retried", "", "retryClicked",
                                  "userActionProperty retry QSTD_1.0", true, "failed complete",
                                  true, R"([{"fault": "status", "status": 404}])"}),
    [](const ::testing::TestParamInfo<ProductCase>& row) { return std::string(row.param.name); });
