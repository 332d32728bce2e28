// The install thread and the install library's status callback, driven by a
// scripted library that records what the callback answered.
#include "installer/workflow/DesktopAppInstallThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/XMLParser.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;
using Lines = std::vector<std::string>;

// True when any recorded neighbour call starts with `prefix`. rfind at position 0 matches only at
// the start, so a name matches a call recorded with its arguments.
bool Called(const FakeWorkflowNeighbours& fake, const std::string& prefix) {
  return std::any_of(fake.calls.begin(), fake.calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// One status report the scripted library sends. errorCode and resumable matter only for error
// kinds, so a progress report can be written as {kind, progress}.
struct Report {
  uint32_t kind;
  float progress;
  uint32_t errorCode = 0;
  bool resumable = false;
};

// What the scripted library does during its start function: sends each
// report (running `between` after each, as the page would act meanwhile),
// keeps the callback's answers, and returns `result`.
struct Script {
  std::vector<Report> reports;
  int result = 0;
  // Called with the index of the report just answered, so a case can change the sub-state or the
  // fake's fields before the next report.
  std::function<void(size_t reportIndex)> between;
  std::vector<int> answers;
  // The proxy user the status held once the callback had answered, or empty.
  std::vector<std::string> proxyUsers;
  std::string dataXml;
  bool withData = false;
  // Starts at 99, which no case uses as a source, so a test can see that the start function wrote
  // the input's source mode.
  uint32_t sourceMode = 99;
};
// The library calls are plain function pointers with no context argument. The scripted functions
// therefore reach the running case's script through this global, which Begin sets and End clears.
Script* g_script = nullptr;

int RunScript(const KPMInstallInput* input) {
  g_script->sourceMode = input->sourceMode;
  for (size_t i = 0; i < g_script->reports.size(); ++i) {
    const Report& r = g_script->reports[i];
    // Zero-initialised, so fields a report does not set, proxyUser among them, start empty.
    KPMInstallStatus status{};
    status.progress = r.progress;
    status.kind = r.kind;
    status.errorCode = r.errorCode;
    status.resumable = r.resumable ? 1 : 0;
    g_script->answers.push_back(input->statusCallback(&status));
    // Read after the callback has answered, because a retry answer is when the callback hands over
    // the credentials.
    g_script->proxyUsers.push_back(status.proxyUser != nullptr ? status.proxyUser : "");
    if (g_script->between) g_script->between(i);
  }
  return g_script->result;
}

// Start function without extra data: it gives back no handle and returns the script's result.
int ScriptedStart(const KPMInstallInput* input, void** out) {
  *out = nullptr;
  return RunScript(input);
}

// Start function with data: marks the run and copies the data XML so the case can parse it after
// the run.
int ScriptedStartWithData(const KPMInstallInput* input, const char* dataXml, void** out) {
  *out = nullptr;
  g_script->withData = true;
  g_script->dataXml = dataXml;
  return RunScript(input);
}

// The library's status text for a failed install. It is strdup'd here and released through
// ScriptedFree, which is the pair the manager is handed.
int ScriptedStatus(char** text) {
  *text = strdup("<status>copy failed</status>");
  return 0;
}

void ScriptedFree(char** text) {
  free(*text);
  *text = nullptr;
}

class InstallThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { Begin(); }
  void TearDown() override { End(); }
  // A fresh manager and script for the next case of a table.
  void Reset() {
    End();
    Begin();
  }
  void Begin() {
    // Each case starts with a fresh analytics instance, so one case's events are not counted in
    // the next.
    ETSWrapper::DestroyInstance();
    script = Script();
    g_script = &script;
    auto owned = std::make_unique<FakeWorkflowNeighbours>();
    fake = owned.get();
    // The install thread belongs to the process that runs as administrator, so the fake claims
    // that role.
    fake->facts.administrator = true;
    manager = std::make_unique<WorkflowManager>(std::move(owned));
    fake->manager = manager.get();
    // Hands the manager the start, start-with-data, status and free functions, in that order. A
    // case can replace them, as the missing-start test does with an empty set.
    manager->setInstallLibraryCalls(
        {&ScriptedStart, &ScriptedStartWithData, &ScriptedStatus, &ScriptedFree});
  }
  void End() {
    // The manager is destroyed first, while g_script still points at a live script.
    manager.reset();
    g_script = nullptr;
    ETSWrapper::DestroyInstance();
  }

  // The install-library step has shown 5; then the thread runs the script.
  void Install() {
    // Running the library step sets the progress to 5 and moves to INSTALL_OQV. The state is then
    // set to INSTALLING_OQV directly, as installOqv does before it starts the thread.
    manager->setState(DOWNLOAD_AND_LOAD_KPM);
    manager->PerformStateOperations();
    ASSERT_EQ(manager->getState(), INSTALL_OQV);
    manager->setState(INSTALLING_OQV);
    ASSERT_TRUE(manager->StartInstallWorkflow());
    // Joining makes every report and the final state move happen before the case checks them.
    manager->joinThreads();
  }

  Lines ProgressShown() const {
    Lines shown;
    for (const std::string& call : fake->calls)
      if (call.rfind("updateOQVProgress", 0) == 0) shown.push_back(call);
    return shown;
  }

  bool Called(const std::string& prefix) const { return ::Called(*fake, prefix); }

  Script script;
  FakeWorkflowNeighbours* fake = nullptr;
  std::unique_ptr<WorkflowManager> manager;
};

// Each shown value is 5 + report * 95 / 100, cut to an int: 50 gives 52 and 60 gives 62. The
// leading 5 comes from the library step. The report 0 is not above the starting previous value 0,
// so it shows nothing. After the dip to 40, the report 50 is above 40 and is shown.
TEST_F(InstallThreadTest, PageHearsOnlyOfProgressAboveThePreviousReport) {
  const struct Case {
    const char* name;
    std::vector<float> progress;
    Lines shown;
  } cases[] = {
      {"rising",
       {0, 50, 100},
       {"updateOQVProgress(5,1)", "updateOQVProgress(52,1)", "updateOQVProgress(100,1)"}},
      {"a dip is stored, not shown",
       {60, 40, 50},
       {"updateOQVProgress(5,1)", "updateOQVProgress(62,1)", "updateOQVProgress(52,1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    for (float p : c.progress) script.reports.push_back({kKPMReportProgress, p});
    Install();
    EXPECT_EQ(ProgressShown(), c.shown);
    // The held progress follows the last report even after a dip: 5 + 50 * 95 / 100 = 52 in the
    // second case, and 100 in the first.
    EXPECT_EQ(manager->getOqvProgress(), 5 + static_cast<int>(c.progress.back() * 95 / 100));
    EXPECT_EQ(manager->getState(), POST_OQV_INSTALL_ADMIN);
  }
}

// Results 0 and 6 both go on to POST_OQV_INSTALL_ADMIN, but only 0 records the install's end
// events. Result 215 ends the run without an alert and keeps its code. Result 43 goes to the fatal
// state with an alert.
TEST_F(InstallThreadTest, ResultsMoveTheStateAndRecordTheirEvents) {
  const struct Case {
    const char* name;
    int result;
    uint32_t state;
    uint32_t errorCode;
    bool errorShown;
    Lines lastAnalytics;
  } cases[] = {
      // A shown error moves its code into the error text: the block's code is 0.
      {"installed",
       0,
       POST_OQV_INSTALL_ADMIN,
       0,
       false,
       {"zir:OQVX_BOOTSTRAP_INSTALL_END",
        "ingest:OQVX_BOOTSTRAP_INSTALL_END|QVI Install|install|end|0 event.value=0"}},
      {"installed without completion events",
       6,
       POST_OQV_INSTALL_ADMIN,
       0,
       false,
       {"ingest:OQVX_BOOTSTRAP_INSTALL_START|QVI Install|install|start|0 event.value=0"}},
      {"cancelled",
       215,
       TERMINATE_REZ,
       215,
       false,
       {"ingest-error:|QVI Install|cancel|215|install|KPM_STATUS_DOWNLOAD_CANCELED|0 "
        "event.value=0"}},
      {"failed",
       43,
       FATAL_ERROR_STATE,
       0,
       true,
       {"zir:OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR|KPM_STATUS_FILE_COPY_ERROR",
        "ingest-error:OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR|QVI Install|error|43|install|"
        "KPM_STATUS_FILE_COPY_ERROR|0 event.value=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The installation-started report records the start event, which the result-6 case expects as
    // its last analytics line.
    script.reports = {{kKPMReportInstallationStarted, 0}, {kKPMReportProgress, 100}};
    script.result = c.result;
    Install();
    EXPECT_EQ(manager->getState(), c.state);
    EXPECT_EQ(manager->getErrorCode(), c.errorCode);
    EXPECT_EQ(Called("showErrorAlert"), c.errorShown);
    // Checked first, so taking the last entries cannot reach before the start of the list.
    ASSERT_GE(fake->analytics.size(), c.lastAnalytics.size());
    EXPECT_EQ(Lines(fake->analytics.end() - c.lastAnalytics.size(), fake->analytics.end()),
              c.lastAnalytics);
    // The library's status text is kept for the error page only when an alert is shown.
    EXPECT_EQ(fake->installResultXml, c.errorShown ? "<status>copy failed</status>" : "");
  }
}

// The library's status text is the one record of why an install failed: it
// reaches the log once, at level 40, beside the code; an install that did
// not fail logs none.
TEST_F(InstallThreadTest, FailureLogsTheLibrarysStatusTextOnce) {
  const struct Case {
    const char* name;
    bool silent;
    std::vector<Report> reports;
    int result;
    std::string line;
  } cases[] = {
      {"failed",
       false,
       {},
       103,
       "Failed to install OQV (error code 103): <status>copy failed</status>"},
      {"silent run cancelled on its error",
       true,
       {{kKPMReportError, 40, 77, false}},
       215,
       "Failed to install OQV (error code 77): <status>copy failed</status>"},
      {"cancelled", false, {}, 215, ""},
      {"installed", false, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // In the silent case the logged line names the error the library reported, 77, not the 215 it
    // returned.
    fake->facts.silent = c.silent;
    script.reports = c.reports;
    script.result = c.result;
    testing_support::ComponentLogCapture log;
    Install();
    std::vector<std::string> withStatus;
    // Only lines carrying the library's status text count, each prefixed with its level. The case
    // can then check both that the text was logged once and at which level.
    for (const auto& line : log.lines())
      if (line.message.find("<status>copy failed</status>") != std::string::npos)
        withStatus.push_back(std::to_string(line.level) + " " + line.message);
    EXPECT_EQ(withStatus, c.line.empty() ? Lines{} : Lines{"40 " + c.line});
  }
}

// Error 212 is the proxy-authentication status, as the error-name test shows. The first 212 shows
// the prompt and holds. The download restart that follows is also held, since the sub-state is
// unchanged. After the third report the page sets 5, and the second 212 is answered with retry and
// the typed user.
TEST_F(InstallThreadTest, ProxyPromptHoldsTheLibraryUntilRetryHandsOverTheCredentials) {
  script.reports = {{kKPMReportDownloadStarted, 0},
                    {kKPMReportError, 10, 212, true},
                    {kKPMReportDownloadStarted, 10},
                    {kKPMReportError, 10, 212, true}};
  script.between = [this](size_t i) {
    if (i != 2) return;
    // The user typed the credentials and pressed retry.
    fake->proxyUser = "proxy-user";
    manager->setSubState(5);
  };
  Install();
  EXPECT_EQ(script.answers,
            (std::vector<int>{kKPMAnswerGoOn, kKPMAnswerHold, kKPMAnswerHold, kKPMAnswerRetry}));
  // proxyUsers is read after each answer, so its last entry is what the retry handed to the
  // library.
  EXPECT_EQ(script.proxyUsers.back(), "proxy-user");
  EXPECT_TRUE(Called("showProxyAlert"));
  EXPECT_EQ(manager->getSubState(), 0u);
}

// Sub-state 4, set after the first report, is not answered at the second report, which is
// progress. It is answered with cancel at the installation-started report, and the library's 215
// then ends the run without an alert.
TEST_F(InstallThreadTest, QuitIsAnsweredAtTheFirstReportThatIsNotProgress) {
  script.reports = {
      {kKPMReportProgress, 10}, {kKPMReportProgress, 20}, {kKPMReportInstallationStarted, 20}};
  script.between = [this](size_t i) {
    if (i == 0) manager->setSubState(4);
  };
  script.result = 215;
  Install();
  EXPECT_EQ(script.answers, (std::vector<int>{kKPMAnswerGoOn, kKPMAnswerGoOn, kKPMAnswerCancel}));
  EXPECT_EQ(manager->getState(), TERMINATE_REZ);
  EXPECT_FALSE(Called("showErrorAlert"));
}

TEST_F(InstallThreadTest, DownloadPhaseEventsAndAFailedDownload) {
  script.reports = {{kKPMReportDownloadStarted, 0},
                    {kKPMReportDownloadEnded, 100},
                    {kKPMReportDownloadFailed, 0, 206, false}};
  script.result = 206;
  Install();
  // The download start, end and failure each record a zir line and then an ingest line, in report
  // order.
  const Lines expected = {
      "zir:OQVX_BOOTSTRAP_DL_START",
      "ingest:OQVX_BOOTSTRAP_DL_START|QVI Install|download|start|0 event.value=0",
      "zir:OQVX_BOOTSTRAP_DL_END|100",
      "ingest:OQVX_BOOTSTRAP_DL_END|QVI Install|download|end|0 event.value=0",
      "zir:OQVX_BOOTSTRAP_DL_FATAL_ERROR|KPM_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE|"
      "KPM_STATUS_SUCCESS|0|0",
      "ingest-error:OQVX_BOOTSTRAP_DL_FATAL_ERROR|QVI Install|error|206|download|"
      "KPM_STATUS_DOWNLOAD_NETWORK_UNAVAILABLE|0 event.value=0",
  };
  ASSERT_GE(fake->analytics.size(), expected.size());
  EXPECT_EQ(Lines(fake->analytics.begin(), fake->analytics.begin() + expected.size()), expected);
  // A failed download leaves sub-state 6, and every download-phase report is answered with 0.
  EXPECT_EQ(manager->getSubState(), 6u);
  EXPECT_EQ(script.answers, (std::vector<int>{0, 0, 0}));
}

// The resumable 77 holds the library. After the sub-state is set to 0, the final 103 is answered
// with cancel, and the returned 103 becomes the error text and an alert.
TEST_F(InstallThreadTest, UIRunHoldsOnAResumableErrorAndCancelsOnAFinalOne) {
  script.reports = {{kKPMReportError, 30, 77, true}, {kKPMReportError, 30, 103, false}};
  script.between = [this](size_t i) {
    if (i == 0) manager->setSubState(0);
  };
  script.result = 103;
  Install();
  EXPECT_EQ(script.answers, (std::vector<int>{kKPMAnswerHold, kKPMAnswerCancel}));
  EXPECT_EQ(manager->getErrorText(), "P103");
  EXPECT_TRUE(Called("showErrorAlert"));
}

// In a silent run both a resumable and a final error are answered with cancel. Whether the library
// then returns 215 or the error itself, the stored 77 is printed once and kept as the code.
TEST_F(InstallThreadTest, SilentRunCancelsOnAnyErrorAndReportsItOnce) {
  const struct Case {
    const char* name;
    bool resumable;
    int libraryResult;
  } cases[] = {
      {"resumable error, library says cancelled", true, 215},
      {"final error, library returns it", false, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    fake->facts.silent = true;
    script.reports = {{kKPMReportProgress, 40}, {kKPMReportError, 40, 77, c.resumable}};
    script.result = c.libraryResult;
    Install();
    EXPECT_EQ(script.answers, (std::vector<int>{kKPMAnswerGoOn, kKPMAnswerCancel}));
    EXPECT_EQ(fake->standardOutput, "Installation failed with error code: 77\n");
    EXPECT_EQ(manager->getErrorCode(), 77u);
    EXPECT_EQ(manager->getState(), TERMINATE_REZ);
  }
}

// Only source 1 with a non-empty path uses the start function with data. Source 5, which
// LocalPackageSource also counts, and source 0 use the plain one. Each case passes its source
// through as the input's sourceMode.
TEST_F(InstallThreadTest, LocalCopyWithSourcePathHandsItToTheLibraryAsData) {
  const struct Case {
    const char* name;
    int32_t source;
    std::string sourcePath;
    bool withData;
  } cases[] = {
      {"local copy with a source path", 1, "/Volumes/Packages", true},
      {"local copy without one", 1, "", false},
      {"OEM copy keeps its source path to itself", 5, "/Volumes/Packages", false},
      {"download", 0, "/Volumes/Packages", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    fake->facts.installSource = c.source;
    fake->facts.sourcePath = c.sourcePath;
    Install();
    EXPECT_EQ(script.withData, c.withData);
    EXPECT_EQ(script.sourceMode, static_cast<uint32_t>(c.source));
    if (c.withData) {
      KIVOUtils::XMLParser data;
      std::string sourcePath;
      // The data is XML whose /data/sourcePath holds the path; the stream shows the XML when it
      // does not parse.
      EXPECT_TRUE(data.initWithXMLString(script.dataXml) &&
                  data.stringValueForXQuery("/data/sourcePath", sourcePath))
          << script.dataXml;
      EXPECT_EQ(sourcePath, c.sourcePath);
    }
  }
}

// With no library calls at all, the run fails with code 1 and the detail InvalidKPM. The silent
// flag sends the failure to standard output.
TEST_F(InstallThreadTest, LibraryWithoutStartFunctionFailsAsInvalid) {
  fake->facts.silent = true;
  manager->setInstallLibraryCalls({});
  Install();
  EXPECT_EQ(manager->getErrorCode(), 1u);
  EXPECT_EQ(manager->getDetailText(), "InvalidKPM");
  EXPECT_EQ(fake->standardOutput, "Installation failed with error code: 1\n");
}

// A code the install library names gets its status name; any other falls back to its decimal text.
TEST(InstallErrorName, NamedStatusOrDecimalCode) {
  EXPECT_EQ(DesktopAppInstallThread::getErrorName(212),
            "KPM_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(DesktopAppInstallThread::getErrorName(4242), "4242");
}

}  // namespace
