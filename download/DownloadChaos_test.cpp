// Seeded chaos: downloads against the local server's scripted faults (drops,
// stalls, 5xx with Retry-After, 408 and 429, 200 for 206, a wrong
// Content-Range, a file that changes, a proxy that demands credentials),
// with the engine's seconds shortened to 10 ms. Each run must end within its
// time limit with the server file's SHA-256 or with an error its faults can
// cause (one whose faults the engine sees through must end whole), leaving
// nothing in the target folder but the target or a resumable part and meta
// file. A failing run prints its seed; QUORVANE_CHAOS_SEED runs
// from that seed, QUORVANE_CHAOS_RUNS sets how many runs (a short slice by
// default; bench/download/run runs 200).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/FileDownloadManager.h"
#include "download/testing/LocalDownloads.h"
#include "testing/BuildSpeed.h"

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
// A run takes a second or two; the limit only ends one that hangs.
constexpr auto kRunLimit = testing_support::ForThisBuild(std::chrono::seconds(60));
// A client resumes a download its errors paused this many times, then
// gives up.
constexpr int kResumes = 3;

unsigned EnvironmentNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                          : fallback;
}

// The faults a plan draws, as the engine meets them.
enum class Fault {
  kDrop,         // the body breaks off
  kStall,        // the body goes silent for a while
  kBusy,         // 503 with Retry-After
  kTimeout,      // 408
  kTooMany,      // 429 with Retry-After
  kFull,         // 200 and the whole file for a range
  kRange,        // a Content-Range that is not the range asked for
  kChange,       // the file changes
  kHeadBusy,     // 503 for the HEAD
  kServerError,  // 500 for a GET
};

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
  std::vector<Fault> faults;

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
        plan.faults.push_back(Fault::kDrop);
        break;
      case 2:
        entries.push_back(R"({"fault": "stall", "method": "GET", "after": )" + after +
                          R"(, "ms": )" + std::to_string(200 + below(2300)) + "}");
        plan.faults.push_back(Fault::kStall);
        break;
      case 3:
        entries.push_back(R"({"fault": "status", "status": 503, "retryAfter": ")" +
                          std::to_string(below(3)) + R"("})");
        plan.faults.push_back(Fault::kBusy);
        break;
      case 4:
        entries.push_back(R"({"fault": "status", "status": 408})");
        plan.faults.push_back(Fault::kTimeout);
        break;
      case 5:
        entries.push_back(R"({"fault": "status", "status": 429, "retryAfter": "1"})");
        plan.faults.push_back(Fault::kTooMany);
        break;
      case 6:
        entries.push_back(R"({"fault": "full", "method": "GET"})");
        plan.faults.push_back(Fault::kFull);
        break;
      case 7:
        entries.push_back(R"({"fault": "range", "method": "GET", "shift": )" +
                          std::to_string(below(2) == 0 ? -1 : 7) + "}");
        plan.faults.push_back(Fault::kRange);
        break;
      case 8:
        entries.push_back(R"({"fault": "change", "method": "GET"})");
        plan.faults.push_back(Fault::kChange);
        break;
      case 9:
        entries.push_back(R"({"fault": "status", "status": 503, "method": "HEAD"})");
        plan.faults.push_back(Fault::kHeadBusy);
        break;
      default:
        entries.push_back(R"({"fault": "status", "status": 500, "method": "GET"})");
        plan.faults.push_back(Fault::kServerError);
        break;
    }
  }
  plan.script = "[";
  for (size_t i = 0; i < entries.size(); ++i) plan.script += (i ? ", " : "") + entries[i];
  plan.script += "]";
  return plan;
}

// The errors the plan's faults may end a run with. Every fault is played
// once, and the engine sees a moment's trouble through: a dropped, silent,
// busy (503, 408, a 503 for the HEAD) or malformed (200 for a range, a wrong
// Content-Range) answer is retried, and a proxy's refusal of the right
// credentials pauses the run until the client resumes it. What it must not
// see through ends the run with its own error: a 500 (never retried), a 429
// to a segmented download (only a single stream backs off), a file that
// changed under the download, and credentials the proxy refuses. A segmented
// download that ends so asks for the ETag again, and one it cannot read
// counts as changed: a fault still waiting for a HEAD turns that end into the
// file's change.
std::set<int32_t> PossibleErrors(const Plan& plan) {
  std::set<int32_t> errors;
  if (plan.proxy && !plan.rightCredentials) errors.insert(ERROR_PROXY_AUTHENTICATION_REQUIRED);
  bool headFault = false;
  for (const Fault fault : plan.faults) {
    if (fault == Fault::kServerError || (fault == Fault::kTooMany && !plan.singleStream))
      errors.insert(ERROR_HTTP_FAILURE);
    if (fault == Fault::kChange) errors.insert(ERROR_BITS_SWAPPED_ON_SERVER);
    headFault = headFault || fault == Fault::kHeadBusy || fault == Fault::kBusy ||
                fault == Fault::kTimeout || fault == Fault::kTooMany;
  }
  if (errors.count(ERROR_HTTP_FAILURE) != 0 && headFault && !plan.singleStream)
    errors.insert(ERROR_BITS_SWAPPED_ON_SERVER);
  return errors;
}

std::string Describe(const std::set<int32_t>& errors) {
  std::string text;
  for (const int32_t error : errors) text += (text.empty() ? "" : ", ") + std::to_string(error);
  return "{" + text + "}";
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
  // As many times longer as this build is slower, as the time-outs they make.
  FileDownloadManager manager(
      EngineTimings{testing_support::ForThisBuild(std::chrono::milliseconds(10))});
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

// A run whose faults the engine must see through ends whole, with the
// server file's SHA-256 (or the changed file's, never a mix); any other run
// ends whole or with an error its faults can cause. Each of a run's one to
// four faults is one the engine must give up on with a chance of about a
// quarter, so about half of the seeds draw only faults it sees through (95
// of the 200 from seed 20151, 7 of the default 12), and many of the others
// end whole too, their fault coming where a retry still helps (125 of the
// 200 ended whole, 9 of the 12): most runs end whole, and an engine that gave
// up at the first fault would fail about half of the seeds.
TEST(DownloadChaosTest, EveryRunEndsWholeOrWithAnErrorItsFaultsCauseAndLeavesNothingHalfDone) {
  const unsigned runs = EnvironmentNumber("QUORVANE_CHAOS_RUNS", kDefaultRuns);
  const unsigned first = EnvironmentNumber("QUORVANE_CHAOS_SEED", kDefaultSeed);
  std::map<int32_t, int> errors;
  unsigned completed = 0;
  unsigned mustComplete = 0;
  const Clock::time_point start = Clock::now();
  for (unsigned seed = first; seed < first + runs; ++seed) {
    const Plan plan = Draw(seed);
    const std::set<int32_t> possible = PossibleErrors(plan);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + plan.Describe() + ", may end with " +
                 Describe(possible));
    if (possible.empty()) ++mustComplete;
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
      EXPECT_EQ(possible.count(outcome.errorType), 1u)
          << "seed " << seed << " ended with error " << outcome.errorType
          << ", which its faults cannot cause";
      const std::vector<std::string> resumable = {"f.bin.txpdownload", "f.bin.txpdownload.txpd"};
      EXPECT_TRUE(names.empty() || names == resumable)
          << "seed " << seed << " left " << Names(names);
    }
  }
  EXPECT_GE(completed, mustComplete);
  EXPECT_GT(2 * completed, runs) << "most runs end whole";
  std::ostringstream summary;
  summary << runs << " runs from seed " << first << " in "
          << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
          << " s: " << completed << " completed (" << mustComplete << " had to)";
  for (const auto& [type, count] : errors) summary << ", " << count << " with error " << type;
  std::cout << summary.str() << std::endl;
  RecordProperty("summary", summary.str());
}

}  // namespace
