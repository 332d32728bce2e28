// Seeded chaos: downloads against the local server's scripted faults (drops,
// stalls, 5xx with Retry-After, 408 and 429, 200 for 206, a wrong
// Content-Range, a file that changes, a proxy that demands credentials),
// with the engine's seconds shortened to 10 ms. Each run must end with the
// server file's SHA-256 or with an explicit error, within its time limit,
// leaving nothing in the target folder but the target or a resumable part
// and meta file. A failing run prints its seed; QUORVANE_CHAOS_SEED runs
// from that seed, QUORVANE_CHAOS_RUNS sets how many runs (a short slice by
// default; bench/download/run runs 200).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/FileDownloadManager.h"
#include "download/testing/LocalDownloads.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::LocalDownloads;
using testing_support::LocalServiceServer;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::Sha256;

constexpr uint64_t kSegment = 0x10000;
constexpr int kDefaultRuns = 12;
constexpr unsigned kDefaultSeed = 20151;
constexpr auto kRunLimit = std::chrono::seconds(60);
// A client resumes a download its errors paused this many times, then
// gives up.
constexpr int kResumes = 3;

unsigned EnvironmentNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                          : fallback;
}

// One run's plan, drawn from its seed.
struct Plan {
  size_t size = 0;
  bool singleStream = false;
  bool corvid = false;
  bool threadControl = false;
  uint64_t threads = 1;
  bool proxy = false;
  bool rightCredentials = true;
  std::string refusals;  // proxy refusals of requests with the right credentials
  std::string script;    // the server's fault script

  std::string Describe() const {
    std::ostringstream out;
    out << "size " << size << (singleStream ? ", one stream" : ", segments")
        << (corvid ? ", Corvid" : ", paced") << ", threads " << threads
        << (threadControl ? " switched on gradually" : "");
    if (proxy)
      out << ", proxy (" << (rightCredentials ? "right" : "wrong") << " credentials, refusals '"
          << refusals << "')";
    out << ", faults " << script;
    return out.str();
  }
};

Plan Draw(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  Plan plan;
  plan.size = (1 + below(12)) * kSegment + below(kSegment);
  plan.singleStream = below(5) == 0;
  plan.corvid = below(2) == 0;
  plan.threadControl = below(2) == 0;
  plan.threads = 1 + below(6);
  plan.proxy = below(8) == 0;
  plan.rightCredentials = below(4) != 0;
  if (plan.proxy && below(2) == 0) plan.refusals = std::to_string(1 + below(4));
  std::vector<std::string> entries;
  const unsigned faults = 1 + below(4);
  for (unsigned i = 0; i < faults; ++i) {
    // Requests served as usual between the faults spread them over the run.
    const unsigned passes = below(4);
    if (passes > 0)
      entries.push_back(R"({"fault": "cookie", "value": "c=1", "method": "GET", "times": )" +
                        std::to_string(passes) + "}");
    const std::string after = std::to_string(below(static_cast<unsigned>(plan.size)));
    switch (below(11)) {
      case 0:
      case 1:
        entries.push_back(R"({"fault": "drop", "method": "GET", "after": )" + after + "}");
        break;
      case 2:
        entries.push_back(R"({"fault": "stall", "method": "GET", "after": )" + after +
                          R"(, "ms": )" + std::to_string(200 + below(2300)) + "}");
        break;
      case 3:
        entries.push_back(R"({"fault": "status", "status": 503, "retryAfter": ")" +
                          std::to_string(below(3)) + R"("})");
        break;
      case 4:
        entries.push_back(R"({"fault": "status", "status": 408})");
        break;
      case 5:
        entries.push_back(R"({"fault": "status", "status": 429, "retryAfter": "1"})");
        break;
      case 6:
        entries.push_back(R"({"fault": "full", "method": "GET"})");
        break;
      case 7:
        entries.push_back(R"({"fault": "range", "method": "GET", "shift": )" +
                          std::to_string(below(2) == 0 ? -1 : 7) + "}");
        break;
      case 8:
        entries.push_back(R"({"fault": "change", "method": "GET"})");
        break;
      case 9:
        entries.push_back(R"({"fault": "status", "status": 503, "method": "HEAD"})");
        break;
      default:
        entries.push_back(R"({"fault": "status", "status": 500, "method": "GET"})");
        break;
    }
  }
  plan.script = "[";
  for (size_t i = 0; i < entries.size(); ++i) plan.script += (i ? ", " : "") + entries[i];
  plan.script += "]";
  return plan;
}

// How a run ended.
struct Outcome {
  bool completed = false;
  int32_t errorType = ERROR_NONE;
  bool timedOut = false;
};

// Runs the plan as a client would: start, poll, resume a paused download
// a few times, stop.
Outcome Play(const Plan& plan, LocalDownloads& server) {
  DLEInputStruct input;
  input.serverFullPath = server.Url("f.bin");
  input.targetDirectory = server.Target();
  input.threadControl = plan.threadControl;
  input.prefs.segmentSize = kSegment;
  input.prefs.threads = plan.threads;
  input.prefs.singleStream = plan.singleStream;
  input.prefs.corvidDownload = plan.corvid;
  if (plan.proxy) {
    input.prefs.proxyUser = "ann";
    input.prefs.proxyPassword = plan.rightCredentials ? "secret" : "wrong";
  }
  Outcome outcome;
  FileDownloadManager manager(EngineTimings{std::chrono::milliseconds(10)});
  if (manager.init(input) != DLE_SUCCESS) return outcome;
  const Clock::time_point limit = Clock::now() + kRunLimit;
  int resumes = 0;
  if (manager.startDownload() == DLE_SUCCESS) {
    while (true) {
      DleStatusRecord status{};
      manager.getStatus(status);
      if (status.status == DLE_STATUS_COMPLETE) {
        outcome.completed = true;
        break;
      }
      if (status.status == DLE_STATUS_FATAL_ERROR || status.status == DLE_STATUS_FINISHING_FAILED)
        break;
      if (status.status == DLE_STATUS_PAUSED &&
          (++resumes > kResumes || manager.resume() != DLE_SUCCESS))
        break;
      if (Clock::now() > limit) {
        outcome.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  DleErrorInfo error;
  manager.getLastError(error);
  outcome.errorType = error.errorType;
  manager.stopDownload();
  return outcome;
}

std::string Names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "{" + text + "}";
}

TEST(DownloadChaosTest, EveryRunEndsWholeOrWithAnExplicitErrorAndLeavesNothingHalfDone) {
  const unsigned runs = EnvironmentNumber("QUORVANE_CHAOS_RUNS", kDefaultRuns);
  const unsigned first = EnvironmentNumber("QUORVANE_CHAOS_SEED", kDefaultSeed);
  std::map<int32_t, int> errors;
  int completed = 0;
  const Clock::time_point start = Clock::now();
  for (unsigned seed = first; seed < first + runs; ++seed) {
    const Plan plan = Draw(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + plan.Describe());
    LocalServiceServer::Options options;
    if (plan.proxy) {
      options.https = false;
      options.proxyUser = "ann";
      options.proxyPassword = "secret";
      options.proxyRefusals = plan.refusals;
    }
    LocalDownloads server(options);
    const std::string content = PatternBytes(plan.size, seed);
    std::string changed = content;
    for (char& c : changed) c = static_cast<char>(static_cast<unsigned char>(c) + 1);
    server.Add("f.bin", content);
    server.Script("f.bin", plan.script);
    Outcome outcome;
    {
      std::unique_ptr<ScopedEnv> proxy;
      if (plan.proxy)
        proxy = std::make_unique<ScopedEnv>("http_proxy", server.server().BaseUrl().c_str());
      outcome = Play(plan, server);
    }
    const std::vector<std::string> names = server.TargetNames();
    if (outcome.timedOut) {
      ADD_FAILURE() << "seed " << seed << " did not end within its limit";
    } else if (outcome.completed) {
      ++completed;
      const std::string sha = Sha256(ReadFile(server.Target("f.bin")));
      // The file as it was, or as it is after a change: never a mix.
      EXPECT_TRUE(sha == Sha256(content) || sha == Sha256(changed))
          << "seed " << seed << " completed with the wrong SHA-256";
      EXPECT_EQ(std::vector<std::string>{"f.bin"}, names)
          << "seed " << seed << " left " << Names(names);
    } else {
      ++errors[outcome.errorType];
      EXPECT_NE(ERROR_NONE, outcome.errorType) << "seed " << seed << " failed without an error";
      const std::vector<std::string> resumable = {"f.bin.txpdownload", "f.bin.txpdownload.txpd"};
      EXPECT_TRUE(names.empty() || names == resumable)
          << "seed " << seed << " left " << Names(names);
    }
  }
  std::ostringstream summary;
  summary << runs << " runs from seed " << first << " in "
          << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
          << " s: " << completed << " completed";
  for (const auto& [type, count] : errors) summary << ", " << count << " with error " << type;
  std::cout << summary.str() << std::endl;
  RecordProperty("summary", summary.str());
}

}  // namespace
