// Servers that fail the same way at every answer, and one that fails each
// byte range once, against the engine with its seconds shortened: the first
// end with the retry rules' error once their limit is reached, instead of
// fetching the same bytes for ever; the last gives the whole file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "download/FileDownloadManager.h"
#include "download/testing/LocalDownloads.h"
#include "testing/BuildSpeed.h"

namespace {

using testing_support::LocalDownloads;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::Sha256;
using testing_support::WaitForEnd;

constexpr uint64_t kSegment = 0x10000;  // the smallest segment size

// The engine's seconds last 10 ms (as many times longer as this build is
// slower): hang checks and time-outs play out in moments.
const EngineTimings kShortSeconds{testing_support::ForThisBuild(std::chrono::milliseconds(10))};

// A run takes seconds; the limit only ends one that would go on for ever.
constexpr auto kRunLimit = testing_support::ForThisBuild(std::chrono::seconds(90));

// The retry rules pause a download at the thirteenth intermittent error
// without the download getting further in between.
constexpr size_t kErrorsToPause = 13;
// The monitor acts on errors every half second; a thread with paced reads
// waits 10 ms before each read, so it starts at most this many requests
// between two looks.
constexpr size_t kRequestsPerLook = 51;

// Passes the byte-range probe (the first GET) untouched.
constexpr char kPassTheProbe[] = R"({"fault": "cookie", "value": "a=1", "method": "GET"}, )";
// Answers the probe with the whole file: the download becomes one stream.
constexpr char kIgnoreRanges[] = R"({"fault": "full", "method": "GET"}, )";

struct Case {
  const char* name;
  std::string script;  // each fault repeated beyond what any run asks for
  int32_t error;
};

// Downloads `size` bytes in segments of `segmentSize` with `threads`, all of
// them from the start, with paced reads; ends as WaitForEnd does. The
// requests must stay within what the retry rules allow: the probe, each
// segment's first answer (which gets it further), the errors up to the one
// that pauses, and what the threads start before the monitor acts on it.
void ExpectTheRulesErrorWithinTheirLimit(const Case& c, size_t size, uint64_t segmentSize,
                                         uint64_t threads, bool oneStream) {
  SCOPED_TRACE(c.name);
  LocalDownloads server;
  server.Add("f.bin", PatternBytes(size));
  server.Script("f.bin", c.script);
  FileDownloadManager manager(kShortSeconds);
  DLEInputStruct input;
  input.serverFullPath = server.Url("f.bin");
  input.targetDirectory = server.Target();
  input.threadControl = false;
  input.prefs.segmentSize = segmentSize;
  input.prefs.threads = threads;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  EXPECT_EQ(DLE_STATUS_PAUSED, WaitForEnd(manager, kRunLimit)) << "the download did not end";
  DleErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(c.error, error.errorType);
  const size_t segments = oneStream ? 1 : (size + segmentSize - 1) / segmentSize;
  EXPECT_LE(server.Requests("GET", "f.bin").size(),
            1 + segments + kErrorsToPause + threads * kRequestsPerLook);
  EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
}

std::string Repeated(const std::string& fault) {
  return fault.substr(0, fault.size() - 1) + R"(, "method": "GET", "times": 1000})";
}

// Segments of 512 KiB: each answer is cut after a run of 256 KiB went to the
// part file, or is refused for its length before any byte.
TEST(DownloadRetryLimitTest, ASegmentCutTheSameWayEveryTimeEndsWithTheRulesError) {
  const std::string held =
      std::to_string(testing_support::ForThisBuild(std::chrono::milliseconds(5000)).count());
  const Case cases[] = {
      {"closed mid-body", "[" + Repeated(R"({"fault": "drop", "after": 300000})") + "]",
       ERROR_SERVER_UNRESPONSIVE},
      {"Content-Length 100 bytes too big, closed",
       std::string("[") + kPassTheProbe + Repeated(R"({"fault": "long", "extra": 100})") + "]",
       ERROR_HTTP_FAILURE},
      {"Content-Length 100 bytes too big, held open",
       std::string("[") + kPassTheProbe +
           Repeated(R"({"fault": "long", "extra": 100, "ms": )" + held + "}") + "]",
       ERROR_HTTP_FAILURE},
  };
  for (const Case& c : cases)
    ExpectTheRulesErrorWithinTheirLimit(c, 16 * kSegment, 8 * kSegment, 2, false);
}

// A server that ignores byte ranges makes the download one stream, which
// starts again from the body's first byte after each error; each answer is
// cut after the first 64 KiB buffer went to the part file.
TEST(DownloadRetryLimitTest, AStreamCutTheSameWayEveryTimeEndsWithTheRulesError) {
  const Case cases[] = {
      {"closed mid-body",
       std::string("[") + kIgnoreRanges + Repeated(R"({"fault": "drop", "after": 100000})") + "]",
       ERROR_SERVER_UNRESPONSIVE},
      {"Content-Length 100 bytes too big, closed",
       std::string("[") + kIgnoreRanges + Repeated(R"({"fault": "long", "extra": 100})") + "]",
       ERROR_SERVER_UNRESPONSIVE},
  };
  for (const Case& c : cases)
    ExpectTheRulesErrorWithinTheirLimit(c, 4 * kSegment, kSegment, 1, true);
}

// Every range's first answer breaks off: more errors than the rules allow
// in a row, each followed by data that gets the download further.
TEST(DownloadRetryLimitTest, AServerThatCutsEachRangesFirstAnswerGivesTheWholeFile) {
  LocalDownloads server;
  const std::string content = PatternBytes(20 * kSegment + 50000);
  server.Add("f.bin", content);
  server.Script(
      "f.bin", R"([{"fault": "drop", "after": 40000, "method": "GET", "firstOfEachRange": true}])");
  FileDownloadManager manager(kShortSeconds);
  DLEInputStruct input;
  input.serverFullPath = server.Url("f.bin");
  input.targetDirectory = server.Target();
  input.threadControl = false;
  input.prefs.segmentSize = kSegment;
  input.prefs.threads = 4;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager, kRunLimit));
  EXPECT_EQ(Sha256(content), Sha256(ReadFile(server.Target("f.bin"))));
  // The probe, and each of the 21 segments twice (the last one's 50000
  // bytes too are cut).
  EXPECT_EQ(1u + 2 * 21, server.Requests("GET", "f.bin").size());
  EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
}

}  // namespace
