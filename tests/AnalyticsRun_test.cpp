// Whole silent installs against the local service server's analytics
// services: the events each path records, and a run whose services are
// dead, refuse or stall.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/testing/AnalyticsServer.h"
#include "foundation/utils/ChildProcess.h"
#include "peers/services/testing/AnalyticsJournal.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "tests/InstallerRoot.h"

namespace {

using startup_testing::InstallerRoot;
using testing_support::JournalEvent;
using testing_support::LocalServiceServer;
using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kCopy[] = "Volumes/Quorvane Installer";
constexpr char kManifest[] = "/packages/OQVX/package.manifest";
// Far above a run's time on a loaded machine, with a stalling service's
// drain of about a minute and a half, and as many times that as this build
// is slower.
constexpr auto kRunBound = testing_support::ForThisBuild(std::chrono::seconds(200));

// A silent run as it went, timed from its start.
struct TimedRun {
  int exitStatus = -1;
  std::string output;
  double resultSeconds = 0;  // until the result line was printed
  double exitSeconds = 0;    // until the process ended
};

// An administrator's root with the local package copy.
class SilentRoot {
 public:
  SilentRoot() {
    UseServices("");
    fs::create_directories(fs::path(root.Under(kCopy)).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, root.Under(kCopy), fs::copy_options::recursive);
  }

  // The facts name `services` ("" none) as the analytics services' URL base.
  void UseServices(const std::string& services) {
    const std::string hosts =
        services.empty()
            ? "}"
            : "," + testing_support::AnalyticsServer::FactsWithHosts(services).substr(1);
    root.WriteFacts(R"({"administrator": true)" + hosts);
  }

  // Starts the installer; its environment is this process's at the call.
  void Start() {
    started_ = Clock::now();
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(
        root.Under(std::string(kCopy) + "/Install.app/Contents/MacOS/Install"), {"--mode=silent"},
        KIVOUtils::ChildProcess::Output::kCapture, pid_, &output_));
  }

  // Reads the output as it comes, noting when the result line arrived. A run
  // takes at most a few minutes (a stalling service's drain); one still
  // going after kRunBound fails the test and is ended.
  TimedRun Finish() {
    TimedRun run;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started_ + kRunBound -
                                                                              Clock::now());
      pollfd ready = {output_, POLLIN, 0};
      const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        ADD_FAILURE() << "the silent run did not end within " << kRunBound.count() << " s";
        kill(pid_, SIGKILL);
        break;
      }
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      run.output.append(buffer, static_cast<size_t>(got));
      if (run.resultSeconds == 0 && run.output.find("Installation ") != std::string::npos &&
          run.output.back() == '\n')
        run.resultSeconds = Since(started_);
    }
    close(output_);
    EXPECT_TRUE(KIVOUtils::ChildProcess::Wait(pid_, run.exitStatus));
    run.exitSeconds = Since(started_);
    return run;
  }

  InstallerRoot root;

 private:
  static double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  Clock::time_point started_;
  pid_t pid_ = -1;
  int output_ = -1;
};

// Each silent path and the events it records: per pipeline, in the order the
// service got them, named "<context>|<subcategory>|<type>|<subtype>|<value>"
// (ingest) or by "eventType" or code (ZIR).
TEST(AnalyticsRunTest, SilentPathsRecordTheirEvents) {
  const Names start = {"rez-launch|Boot Strap|click|binary|",
                       "rez-workflow-start|Boot Strap|check|vask-installed|no",
                       "rez-security-prompt-skipped|Boot Strap|check|elevated-security|skipped",
                       "OQVX_BOOTSTRAP_DL_START|QVI Install|download|start|0",
                       "OQVX_BOOTSTRAP_DL_END|QVI Install|download|end|0",
                       "OQVX_BOOTSTRAP_INSTALL_START|QVI Install|install|start|0"};
  const Names zirStart = {"rez-launch",
                          "rez-workflow-start",
                          "rez-security-prompt-skipped",
                          "OQVX_BOOTSTRAP_DL_START",
                          "OQVX_BOOTSTRAP_DL_END",
                          "OQVX_BOOTSTRAP_INSTALL_START"};
  auto with = [](Names names, const Names& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
  };
  const struct Case {
    const char* name;
    std::string manifestLine;
    int exitStatus;
    Names ingest;
    Names zir;
  } cases[] = {
      {"the desktop app installs", "", 0,
       with(start, {"OQVX_BOOTSTRAP_INSTALL_END|QVI Install|install|end|0",
                    "|QVI Install|success|install|"}),
       with(zirStart, {"OQVX_BOOTSTRAP_INSTALL_END"})},
      {"the install library fails", "fail-at=40:103\n", 103,
       with(start, {"OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR|QVI Install|error|error|0"}),
       with(zirStart, {"OQVX_BOOTSTRAP_INSTALL_FATAL_ERROR"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
    SilentRoot silent;
    const LocalServiceServer server(silent.root.path());
    silent.UseServices(server.BaseUrl());
    std::ofstream(silent.root.Under(std::string(kCopy) + kManifest), std::ios::app)
        << c.manifestLine;
    silent.Start();
    const TimedRun run = silent.Finish();
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    const std::vector<JournalEvent> ingest =
        testing_support::ReadAnalyticsJournal(server.analyticsJournal(), "ingest");
    const std::vector<JournalEvent> zir =
        testing_support::ReadAnalyticsJournal(server.analyticsJournal(), "zir");
    EXPECT_EQ(testing_support::Names(ingest), c.ingest);
    EXPECT_EQ(testing_support::Names(zir), c.zir);
    // A silent run from the local copy, as every event says.
    for (const JournalEvent& event : ingest) {
      EXPECT_EQ(event.Data("env.com.name"), "ESD");
      EXPECT_EQ(event.Data("ui.view_type"), "cli");
      EXPECT_EQ(event.apiKey, "izjjrwepwpe-iwcnfbo");
    }
    for (const JournalEvent& event : zir) EXPECT_EQ(event.Param("OQVX_Install_Mode"), "ESD");
    if (c.exitStatus != 0) {
      ASSERT_FALSE(zir.empty());
      EXPECT_EQ(zir.back().Param("Error_Code"), "103");
      ASSERT_FALSE(ingest.empty());
      EXPECT_EQ(ingest.back().Data("event.error_code"), "103");
      EXPECT_EQ(ingest.back().Data("event.error_type"), "install");
    }
  }
}

// With its analytics services dead, refusing or stalling, a silent install
// ends as it does without them: the same result, printed as soon; only the
// exit waits for the pipelines' drain, each wrapper giving its queue 20 s
// and then the post in flight its 30 s time-out and, for ingest, one repeat
// a second later. No thread is left to stop the process from ending.
TEST(AnalyticsRunTest, ServicesThatAreNotWellLeaveTheRunAlone) {
  testing_support::ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  const double kDrain = 20;
  const double kInFlight = 30 + 1 + 30;
  // A send the run waited for would hold its result for a post's 30 s
  // time-out; the margin leaves room for a loaded machine, not for that.
  // Runs that go at once spread by a few seconds on a loaded machine, and
  // by more than 20 in a sanitizer build beside other work: the stalling
  // run, the one with a post to wait for, is measured against the slowest
  // of the runs without one.
  const double kMargin = 20;
  const struct Case {
    const char* name;
    bool configured;    // false: no analytics services at all
    const char* fault;  // nullptr: no server, a closed port
    double exitBound;   // after the result line
  } cases[] = {
      {"without analytics", false, nullptr, kDrain},
      {"well", true, "", kDrain},
      {"dead", true, nullptr, kDrain},
      {"answering 500", true, "500", kDrain},
      {"stalling", true, "stall", 2 * (kDrain + kInFlight)},
  };
  const size_t kStalling = std::size(cases) - 1;
  // The runs go at once, each from its own root and server, so that the
  // machine's load weighs on the run without analytics as on the others.
  std::vector<std::unique_ptr<SilentRoot>> roots;
  std::vector<std::unique_ptr<LocalServiceServer>> servers;
  for (const Case& c : cases) {
    roots.push_back(std::make_unique<SilentRoot>());
    std::string services = "https://127.0.0.1:1";
    if (c.fault != nullptr) {
      LocalServiceServer::Options options;
      options.analyticsFault = c.fault;
      servers.push_back(std::make_unique<LocalServiceServer>(roots.back()->root.path(), options));
      services = servers.back()->BaseUrl();
    }
    if (c.configured) roots.back()->UseServices(services);
    roots.back()->Start();
  }
  // Each run's output is read as it comes, on a thread of its own.
  std::vector<TimedRun> runs(roots.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < roots.size(); ++i)
    readers.emplace_back([&, i] { runs[i] = roots[i]->Finish(); });
  for (std::thread& reader : readers) reader.join();
  const TimedRun& baseline = runs[0];
  ASSERT_EQ(baseline.exitStatus, 0) << baseline.output;
  double slowestWithoutAStall = 0;
  for (size_t i = 0; i < kStalling; ++i)
    slowestWithoutAStall = std::max(slowestWithoutAStall, runs[i].resultSeconds);
  for (size_t i = 1; i < roots.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const TimedRun& run = runs[i];
    EXPECT_EQ(run.exitStatus, baseline.exitStatus);
    EXPECT_EQ(run.output, baseline.output);
    EXPECT_LT(run.exitSeconds - run.resultSeconds, cases[i].exitBound + kMargin);
    std::printf("%s: result after %.1f s (without analytics %.1f s), exit %.1f s later\n",
                cases[i].name, run.resultSeconds, baseline.resultSeconds,
                run.exitSeconds - run.resultSeconds);
  }
  EXPECT_LT(runs[kStalling].resultSeconds, slowestWithoutAStall + kMargin)
      << "the run with a stalled post gave its result "
      << runs[kStalling].resultSeconds - slowestWithoutAStall
      << " s after the slowest run without one";
}

}  // namespace
