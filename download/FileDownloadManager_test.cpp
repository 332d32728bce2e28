#include "download/FileDownloadManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/ContentRange.h"
#include "download/DLEFileUtils.h"
#include "download/TXPDFileManager.h"
#include "download/TXPDMetaInfo.h"
#include "download/testing/LocalDownloads.h"
#include "peers/services/Gzip.h"
#include "testing/BuildSpeed.h"
#include "testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::LocalDownloads;
using testing_support::LocalServiceServer;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::RecordingIntercept;
using testing_support::ScopedEnv;
using testing_support::WaitForEnd;
using testing_support::WriteFile;

constexpr uint64_t kSegment = 0x10000;  // the smallest segment size

DLEInputStruct Input(const LocalDownloads& server, const std::string& name) {
  DLEInputStruct input;
  input.serverFullPath = server.Url(name);
  input.targetDirectory = server.Target();
  input.prefs.segmentSize = kSegment;
  return input;
}

TEST(FileDownloadManagerTest, DownloadsInSegmentsInEveryMode) {
  struct Case {
    const char* name;
    size_t size;
    bool corvid, threadControl, tailFirst, adaptive;
    uint64_t threads;
  };
  const Case cases[] = {
      {"paced reads, threads switched on gradually", 5 * kSegment + 1234, false, true, false, false,
       4},
      {"Corvid mode, all threads from the start", 7 * kSegment, true, false, false, false, 6},
      {"tail first", 9 * kSegment + 1, false, false, true, false, 3},
      {"adaptive threads", 6 * kSegment + 17, true, true, false, true, 8},
      {"one thread", 3 * kSegment - 5, false, true, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    const std::string content = PatternBytes(c.size, static_cast<uint32_t>(c.size));
    server.Add("f.bin", content);
    RecordingIntercept intercept;
    FileDownloadManager manager;
    intercept.RegisterWith(manager);
    DLEInputStruct input = Input(server, "f.bin");
    input.threadControl = c.threadControl;
    input.prefs.corvidDownload = c.corvid;
    input.prefs.tailFirst = c.tailFirst;
    input.prefs.adaptiveThreads = c.adaptive;
    input.prefs.threads = c.threads;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
    EXPECT_EQ(server.Target("f.bin"), intercept.Text(IDleIntercept::DOWNLOAD_COMPLETE));
    EXPECT_EQ(1, intercept.Count(IDleIntercept::DOWNLOAD_STARTED));
    DleStatusRecord status{};
    ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
    EXPECT_EQ(c.size, status.bytesCompleted);
    EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
  }
}

// The engine's seconds last 10 ms (as many times longer as this build is
// slower): hang checks, time-outs and back-off waits play out in moments.
const EngineTimings kShortSeconds{testing_support::ForThisBuild(std::chrono::milliseconds(10))};

// The first byte each GET asked for (the byte-range probe's excepted), in
// the order the server saw them.
std::vector<uint64_t> RangeStarts(const LocalDownloads& server, const std::string& name,
                                  uint64_t size) {
  std::vector<uint64_t> starts;
  for (const RecordedRequest& request : server.Requests("GET", name)) {
    const std::string range = request.Header("Range");
    if (range.compare(0, 6, "bytes=") != 0) continue;
    const uint64_t first = std::stoull(range.substr(6));
    if (first != size - 2) starts.push_back(first);
  }
  return starts;
}

TEST(FileDownloadManagerTest, SegmentsAreQueuedInFileOrderOrTheTailFirst) {
  struct Case {
    const char* name;
    size_t size;
    bool tailFirst;
    std::vector<uint64_t> order;  // segment indexes
  };
  const Case cases[] = {
      {"in order", 2 * kSegment + kSegment / 2, false, {0, 1, 2}},
      {"tail first", 2 * kSegment + kSegment / 2, true, {2, 1, 0}},
      {"the remainder and the last five first", 7 * kSegment + 1, true, {7, 6, 5, 4, 3, 2, 0, 1}},
      {"an exact multiple has no remainder", 3 * kSegment, false, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    const std::string content = PatternBytes(c.size);
    server.Add("f.bin", content);
    FileDownloadManager manager;
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.threads = 1;
    input.prefs.tailFirst = c.tailFirst;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    std::vector<uint64_t> expected;
    for (const uint64_t index : c.order) expected.push_back(index * kSegment);
    EXPECT_EQ(expected, RangeStarts(server, "f.bin", c.size));
  }
}

TEST(FileDownloadManagerTest, ThreadsAreNoMoreThanSegmentsAndHalfStartWithThreadControl) {
  struct Case {
    const char* name;
    size_t segments;
    uint64_t threads;
    bool threadControl;
    uint32_t created, activeAtFirst;
  };
  const Case cases[] = {
      {"three segments for twelve threads", 3, 12, true, 3, 2},
      {"half of twelve", 40, 12, true, 12, 6},
      {"all twelve", 40, 12, false, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A slow server keeps the download going while the threads are counted.
    LocalServiceServer::Options options;
    options.downloadRate = 400000;
    LocalDownloads server(options);
    server.Add("f.bin", PatternBytes(c.segments * kSegment));
    RecordingIntercept intercept;
    FileDownloadManager manager;
    intercept.RegisterWith(manager);
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.threads = c.threads;
    input.threadControl = c.threadControl;
    input.prefs.corvidDownload = true;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (intercept.Queues().empty() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(intercept.Queues().empty());
    EXPECT_EQ(c.activeAtFirst, intercept.Queues().front().activeDownloaderThreads);
    // Each round reports the queues first, then thread by thread.
    while (intercept.ThreadBytes().size() < c.created && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.created, intercept.ThreadBytes().size());
    manager.stopDownload();
  }
}

// A handle initialised again starts from the caller's input alone: no
// thread count an earlier start settled on, no header an earlier input
// asked for.
TEST(FileDownloadManagerTest, EachInitStartsFromTheCallersPreferences) {
  LocalServiceServer::Options options;
  options.downloadRate = 400000;
  LocalDownloads server(options);
  server.Add("one.bin", PatternBytes(kSegment / 2));
  server.Add("many.bin", PatternBytes(40 * kSegment));
  FileDownloadManager manager;
  DLEInputStruct first = Input(server, "one.bin");
  first.prefs.headers = {{"X-First", "1"}};
  ASSERT_EQ(DLE_SUCCESS, manager.init(first));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());  // one job: one thread
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  ASSERT_EQ(DLE_SUCCESS, manager.stopDownload());

  RecordingIntercept intercept;
  intercept.RegisterWith(manager);
  DLEInputStruct second = Input(server, "many.bin");  // the default thread count, 12
  second.threadControl = false;
  second.prefs.corvidDownload = true;
  ASSERT_EQ(DLE_SUCCESS, manager.init(second));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (intercept.ThreadBytes().size() < 12 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(intercept.Queues().empty()) << "no statistics within 10 s";
  EXPECT_EQ(12u, intercept.Queues().front().activeDownloaderThreads);
  EXPECT_EQ(12u, intercept.ThreadBytes().size());
  manager.stopDownload();
  for (const RecordedRequest& request : server.Requests("GET", "many.bin"))
    EXPECT_FALSE(request.HasHeader("X-First"));
}

// A start that finds every segment written needs no thread; the next
// download on the handle gets its own.
TEST(FileDownloadManagerTest, ADownloadAfterAResumeThatNeededNoThreadEnds) {
  LocalDownloads server;
  const std::string written = PatternBytes(2 * kSegment);
  server.Add("f.bin", written);
  const std::string next = PatternBytes(3 * kSegment + 5, 7);
  server.Add("g.bin", next);
  {
    DownloadGlobalData first{EngineTimings()};
    ASSERT_TRUE(first.init(Input(server, "f.bin")));
    ASSERT_TRUE(first.initializeFileDownload());
    ASSERT_TRUE(first.output().writeAt(0, written.data(), static_cast<uint32_t>(written.size())));
    for (uint64_t i = 0; i < 2; ++i) ASSERT_TRUE(first.meta().writeSegmentSlot(i, kSegment));
    first.close();
  }
  FileDownloadManager manager;
  ASSERT_EQ(DLE_SUCCESS, manager.init(Input(server, "f.bin")));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  ASSERT_EQ(DLE_SUCCESS, manager.stopDownload());
  ASSERT_EQ(DLE_SUCCESS, manager.init(Input(server, "g.bin")));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  EXPECT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager, std::chrono::seconds(30)))
      << "the second download did not end within 30 s";
  EXPECT_EQ(next, ReadFile(server.Target("g.bin")));
  manager.stopDownload();
}

TEST(FileDownloadManagerTest, ProgressAndThreadStatisticsAddUpToTheFile) {
  LocalDownloads server;
  const size_t size = 20 * kSegment + 99;
  server.Add("f.bin", PatternBytes(size));
  RecordingIntercept intercept;
  FileDownloadManager manager;
  intercept.RegisterWith(manager);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.threads = 4;
  input.threadControl = false;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  manager.stopDownload();
  const std::vector<DleStatusRecord> progress = intercept.Progress();
  ASSERT_FALSE(progress.empty());
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_LE(progress[i - 1].bytesCompleted, progress[i].bytesCompleted);
  EXPECT_EQ(size, progress.back().bytesCompleted);
  EXPECT_EQ(DLE_STATUS_COMPLETE, progress.back().status);
  uint64_t threadBytes = 0;
  for (const auto& [index, bytes] : intercept.ThreadBytes()) threadBytes += bytes;
  // A segment asked for again (a read that timed out on a busy machine) is
  // received again, at most whole; after the probe, one request a segment.
  const uint64_t segments = (size + kSegment - 1) / kSegment;
  const size_t gets = server.Requests("GET", "f.bin").size();
  ASSERT_GE(gets, 1 + segments);
  EXPECT_GE(threadBytes, size);
  EXPECT_LE(threadBytes, size + (gets - 1 - segments) * kSegment);
}

TEST(FileDownloadManagerTest, AResumeWithEverySegmentInThePartFileFinishesWithoutARequest) {
  LocalDownloads server;
  const size_t size = 2 * kSegment + 10;
  const std::string content = PatternBytes(size);
  server.Add("f.bin", content);
  // The part and meta files a finished, not yet renamed, download leaves.
  std::string etag;
  {
    DownloadGlobalData first{EngineTimings()};
    ASSERT_TRUE(first.init(Input(server, "f.bin")));
    ASSERT_TRUE(first.initializeFileDownload());
    ASSERT_TRUE(first.output().writeAt(0, content.data(), static_cast<uint32_t>(size)));
    for (uint64_t i = 0; i < 3; ++i)
      ASSERT_TRUE(first.meta().writeSegmentSlot(i, i < 2 ? kSegment : 10));
    first.close();
  }
  const size_t getsBefore = server.Requests("GET", "f.bin").size();
  RecordingIntercept intercept;
  FileDownloadManager manager;
  intercept.RegisterWith(manager);
  ASSERT_EQ(DLE_SUCCESS, manager.init(Input(server, "f.bin")));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
  // The probe asks for two bytes; no segment is asked for.
  EXPECT_EQ(getsBefore + 1, server.Requests("GET", "f.bin").size());
  EXPECT_TRUE(intercept.ThreadBytes().empty());
}

// The meta file's slots; empty when it cannot be read.
std::vector<uint64_t> Slots(const std::string& metaPath, uint64_t segments) {
  TXPDFileManager meta;
  std::vector<uint64_t> slots;
  if (!meta.open(metaPath)) return slots;
  for (uint64_t i = 0; i < segments; ++i) {
    uint64_t slot = 0;
    if (!meta.readSegmentSlot(i, slot)) return {};
    slots.push_back(slot);
  }
  return slots;
}

TEST(FileDownloadManagerTest, AStoppedDownloadResumesWhereItsSegmentsLeftOff) {
  // Segments of 1 MiB reach the part file in runs of 256 KiB, and their
  // slots say how far: a resumed segment goes on from there.
  constexpr uint64_t kBig = 0x100000;
  constexpr uint64_t kSegments = 8;
  LocalServiceServer::Options options;
  options.downloadRate = 1000000;
  LocalDownloads server(options);
  const size_t size = kSegments * kBig;
  const std::string content = PatternBytes(size);
  server.Add("f.bin", content);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.segmentSize = kBig;
  input.prefs.threads = 4;
  input.threadControl = false;
  const std::string metaPath = server.Target("f.bin.txpdownload.txpd");
  const auto underWay = [](const std::vector<uint64_t>& slots) {
    return std::any_of(slots.begin(), slots.end(),
                       [](uint64_t slot) { return slot > 0 && slot < kBig; });
  };
  {
    FileDownloadManager manager;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    // Stopped while a segment is under way: its first runs are in the part
    // file, its last ones a second away.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return underWay(Slots(metaPath, kSegments)); },
                                           std::chrono::seconds(60),
                                           "a segment's first run in the part file"));
    ASSERT_EQ(DLE_SUCCESS, manager.stopDownload());
  }
  EXPECT_EQ((std::vector<std::string>{"f.bin.txpdownload", "f.bin.txpdownload.txpd"}),
            server.TargetNames());
  const std::vector<uint64_t> slots = Slots(metaPath, kSegments);
  ASSERT_EQ(kSegments, slots.size());
  // Some segments were under way: their slots hold whole runs.
  EXPECT_TRUE(underWay(slots));
  const size_t getsBefore = server.Requests("GET", "f.bin").size();

  FileDownloadManager manager;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
  // Each segment is asked for from the first byte its slot did not vouch for.
  std::vector<uint64_t> expected;
  for (uint64_t i = 0; i < kSegments; ++i)
    if (slots[i] < kBig) expected.push_back(i * kBig + slots[i]);
  std::vector<uint64_t> asked;
  const std::vector<RecordedRequest> gets = server.Requests("GET", "f.bin");
  for (size_t i = getsBefore; i < gets.size(); ++i) {
    const uint64_t first = std::stoull(gets[i].Header("Range").substr(6));
    if (first != size - 2) asked.push_back(first);
  }
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(expected, asked);
}

TEST(FileDownloadManagerTest, PauseAndResumeCarryOnUnlessTheFileChangedMeanwhile) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    LocalServiceServer::Options options;
    options.downloadRate = 300000;
    LocalDownloads server(options);
    const size_t size = 16 * kSegment;
    const std::string content = PatternBytes(size);
    server.Add("f.bin", content);
    FileDownloadManager manager;
    EXPECT_EQ(DLE_NOT_INITIALIZED, manager.pause());
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.threads = 4;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    EXPECT_EQ(DLE_NOT_RUNNING, manager.pause());
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    EXPECT_EQ(DLE_SUCCESS, manager.resume());  // not paused: nothing to do
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(DLE_SUCCESS, manager.pause());
    EXPECT_EQ(DLE_NOT_RUNNING, manager.pause());
    DleStatusRecord status{};
    ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
    EXPECT_EQ(DLE_STATUS_PAUSED, status.status);
    EXPECT_LT(status.bytesCompleted, size);
    if (changed) {
      WriteFile(server.Served("f.bin"), PatternBytes(size, 99));
      EXPECT_EQ(DLE_REMOTE_FILE_CHANGED, manager.resume());
      DleErrorInfo error;
      manager.getLastError(error);
      EXPECT_EQ(ERROR_BITS_SWAPPED_ON_SERVER, error.errorType);
      EXPECT_EQ(DLE_FILE_CHANGED, error.retryDecision);
      ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
      EXPECT_EQ(DLE_STATUS_PAUSED, status.status);
      EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
      EXPECT_FALSE(fs::exists(server.Target("f.bin")));
      continue;
    }
    ASSERT_EQ(DLE_SUCCESS, manager.resume());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  }
}

TEST(FileDownloadManagerTest, AFileThatChangesWhileItDownloadsIsNeverMerged) {
  LocalDownloads server;
  const size_t size = 8 * kSegment;
  server.Add("f.bin", PatternBytes(size));
  // The probe and three segments see the file as it was; the rest, changed.
  server.Script("f.bin", R"([{"fault": "cookie", "value": "a=1", "method": "GET", "times": 4},
                              {"fault": "change", "method": "GET"}])");
  RecordingIntercept intercept;
  FileDownloadManager manager;
  intercept.RegisterWith(manager);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.threads = 1;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_FATAL_ERROR, WaitForEnd(manager));
  DleErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(ERROR_BITS_SWAPPED_ON_SERVER, error.errorType);
  EXPECT_EQ(DLE_FILE_CHANGED, error.retryDecision);
  EXPECT_FALSE(error.retryable);
  ASSERT_EQ(1u, intercept.Errors().size());
  EXPECT_EQ(ERROR_BITS_SWAPPED_ON_SERVER, intercept.Errors()[0].type);
  // Nothing of the old file is kept to be resumed into the new one.
  EXPECT_TRUE(server.TargetNames().empty());
}

// A segment's fatal status followed by a failed ETag probe says nothing of
// a change on the server: the error is reported as it came, and what was
// downloaded stays for a resume.
TEST(FileDownloadManagerTest, AFatalSegmentWithAFailedProbeKeepsTheDownloadForAResume) {
  LocalDownloads server;
  const size_t size = 2 * kSegment;
  const std::string content = PatternBytes(size);
  server.Add("f.bin", content);
  // The size query, the byte-range probe and segment 0 pass; segment 1 gets
  // a 500 and the ETag probe that follows a 503.
  server.Script("f.bin", R"([{"fault": "none", "method": "HEAD"},
                              {"fault": "none", "method": "GET", "times": 2},
                              {"fault": "status", "status": 500, "method": "GET"},
                              {"fault": "status", "status": 503, "method": "HEAD"}])");
  RecordingIntercept intercept;
  {
    FileDownloadManager manager;
    intercept.RegisterWith(manager);
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.threads = 1;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_FATAL_ERROR, WaitForEnd(manager));
    DleErrorInfo error;
    manager.getLastError(error);
    EXPECT_EQ(ERROR_HTTP_FAILURE, error.errorType);
    EXPECT_EQ(500, error.extendedErrorCode);
    EXPECT_EQ(DLE_FATAL, error.retryDecision);
    ASSERT_EQ(1u, intercept.Errors().size());
    EXPECT_EQ(ERROR_HTTP_FAILURE, intercept.Errors()[0].type);
    ASSERT_EQ(2u, server.Requests("HEAD", "f.bin").size());
    manager.stopDownload();
  }
  EXPECT_EQ((std::vector<std::string>{"f.bin.txpdownload", "f.bin.txpdownload.txpd"}),
            server.TargetNames());
  const size_t getsBefore = server.Requests("GET", "f.bin").size();
  FileDownloadManager manager;
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.threads = 1;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  // The resume asks only for the segments not yet written.
  std::vector<uint64_t> asked;
  const std::vector<RecordedRequest> gets = server.Requests("GET", "f.bin");
  for (size_t i = getsBefore; i < gets.size(); ++i) {
    const uint64_t first = std::stoull(gets[i].Header("Range").substr(6));
    if (first != size - 2) asked.push_back(first);
  }
  EXPECT_EQ(std::vector<uint64_t>{kSegment}, asked);
}

// A signed address goes to the server as it was given, its escapes
// included; the file is named after the path alone.
TEST(FileDownloadManagerTest, TheQueryGoesAsGivenAndNamesNoFile) {
  const std::string query = "sig=ab%2Bcd%2F%3D&next=/x/y.zip&exp=1";
  for (const bool singleStream : {false, true}) {
    SCOPED_TRACE(singleStream ? "one stream" : "segments");
    LocalDownloads server;
    const std::string content = PatternBytes(2 * kSegment + 9);
    server.Add("f.bin", content);
    FileDownloadManager manager;
    DLEInputStruct input = Input(server, "f.bin");
    input.serverFullPath += "?" + query;
    input.prefs.singleStream = singleStream;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    std::vector<RecordedRequest> requests = server.Requests("GET", "f.bin");
    const std::vector<RecordedRequest> heads = server.Requests("HEAD", "f.bin");
    requests.insert(requests.end(), heads.begin(), heads.end());
    ASSERT_FALSE(requests.empty());
    for (const RecordedRequest& request : requests) EXPECT_EQ(query, request.query);
  }
}

TEST(FileDownloadManagerTest, RefusedRequestsEndWithTheirCodes) {
  struct Case {
    const char* name;
    bool singleStream;
    std::string script;  // none: the file is missing
    dle_status started;
    uint32_t ended;  // 0: the start failed
    int32_t error;
    int64_t code;
  };
  const Case cases[] = {
      {"not found", false, "", DLE_FAILURE, 0, ERROR_HTTP_INVALID_URL, 404},
      {"unauthorised", false, R"([{"fault": "status", "status": 401}])", DLE_FAILURE, 0,
       ERROR_CLIENT_AUTHENTICATION_REQUIRED, 401},
      {"not found in one stream", true, "", DLE_SUCCESS, DLE_STATUS_FATAL_ERROR,
       ERROR_HTTP_INVALID_URL, 404},
      {"unauthorised in one stream", true, R"([{"fault": "status", "status": 401}])", DLE_SUCCESS,
       DLE_STATUS_FATAL_ERROR, ERROR_CLIENT_AUTHENTICATION_REQUIRED, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    if (!c.script.empty()) {
      server.Add("f.bin", "content");
      server.Script("f.bin", c.script);
    }
    FileDownloadManager manager;
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.singleStream = c.singleStream;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(c.started, manager.startDownload());
    if (c.ended != 0) {
      EXPECT_EQ(c.ended, WaitForEnd(manager));
    }
    DleErrorInfo error;
    manager.getLastError(error);
    EXPECT_EQ(c.error, error.errorType);
    EXPECT_EQ(c.code, error.extendedErrorCode);
    EXPECT_FALSE(error.retryable);
    manager.stopDownload();
    EXPECT_TRUE(server.TargetNames().empty());
  }
}

TEST(FileDownloadManagerTest, AHungConnectionIsCancelledAndItsSegmentGoesOnFromWhereItStopped) {
  LocalDownloads server;
  const size_t size = 3 * kSegment;
  const std::string content = PatternBytes(size);
  server.Add("f.bin", content);
  // The probe passes; the first segment goes silent after 1000 bytes for
  // longer than 101 of the engine's seconds.
  const auto stall = testing_support::ForThisBuild(std::chrono::milliseconds(8000));
  server.Script("f.bin",
                R"([{"fault": "cookie", "value": "a=1", "method": "GET"},
                    {"fault": "stall", "after": 1000, "method": "GET", "ms": )" +
                    std::to_string(stall.count()) + "}]");
  FileDownloadManager manager(kShortSeconds);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.threads = 1;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
  EXPECT_LT(Clock::now() - start, stall) << "the download waited for the silent response";
  EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  EXPECT_EQ((std::vector<uint64_t>{0, 1000, kSegment, 2 * kSegment}),
            RangeStarts(server, "f.bin", size));
}

TEST(FileDownloadManagerTest, ARejectedSegmentIsFetchedAgainUntilTheRulesEndTheDownload) {
  struct Case {
    const char* name;
    int validationRejections, writtenRejections;
    uint32_t ended;
    size_t segmentOneRequests;
  };
  const Case cases[] = {
      {"rejected twice in memory", 2, 0, DLE_STATUS_COMPLETE, 3},
      {"rejected once on disk", 0, 1, DLE_STATUS_COMPLETE, 2},
      {"rejected every time", 1000, 0, DLE_STATUS_FATAL_ERROR, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    const size_t size = 3 * kSegment;
    const std::string content = PatternBytes(size);
    server.Add("f.bin", content);
    RecordingIntercept intercept;
    FileDownloadManager manager;
    intercept.RegisterWith(manager);
    intercept.RejectValidation(1, c.validationRejections);
    intercept.RejectWritten(1, c.writtenRejections);
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.threads = 1;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(c.ended, WaitForEnd(manager));
    const std::vector<uint64_t> starts = RangeStarts(server, "f.bin", size);
    const auto segmentOne = static_cast<size_t>(std::count(starts.begin(), starts.end(), kSegment));
    if (c.ended == DLE_STATUS_COMPLETE) {
      EXPECT_EQ(c.segmentOneRequests, segmentOne);
    } else {
      // The eleventh failed check is fatal once the monitor looks.
      EXPECT_LE(c.segmentOneRequests, segmentOne);
    }
    DleErrorInfo error;
    manager.getLastError(error);
    if (c.ended == DLE_STATUS_COMPLETE) {
      EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    } else {
      EXPECT_EQ(ERROR_DOWNLOAD_FILE_INVALID, error.errorType);
    }
    manager.stopDownload();
  }
}

// Deletes the part file once the last segment is written, so that it
// cannot become the target.
class PartFileThief : public IDleIntercept {
 public:
  explicit PartFileThief(std::string part) : part_(std::move(part)) {}
  int32_t execute(InterceptType type, const void*, unsigned) override {
    if (type == SEGMENT_WRITTEN) fs::remove(part_);
    if (type == DOWNLOAD_COMPLETE) ++completions;
    return 0;
  }
  int completions = 0;

 private:
  const std::string part_;
};

TEST(FileDownloadManagerTest, APartFileThatCannotBecomeTheTargetFailsTheFinishAlsoTailFirst) {
  LocalDownloads server;
  server.Add("f.bin", PatternBytes(kSegment));
  PartFileThief thief(server.Target("f.bin.txpdownload"));
  RecordingIntercept intercept;
  FileDownloadManager manager;
  manager.addIntercept(IDleIntercept::SEGMENT_WRITTEN, &thief);
  manager.addIntercept(IDleIntercept::DOWNLOAD_COMPLETE, &thief);
  manager.addIntercept(IDleIntercept::ERROR_REPORT, &intercept);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.tailFirst = true;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_FINISHING_FAILED, WaitForEnd(manager));
  EXPECT_EQ(0, thief.completions);
  EXPECT_FALSE(fs::exists(server.Target("f.bin")));
  ASSERT_EQ(1u, intercept.Errors().size());
  EXPECT_EQ(ERROR_FILE_HANDLING, intercept.Errors()[0].type);
  EXPECT_EQ(ENOENT, intercept.Errors()[0].code);
  // The meta file stays beside what is left: a new start finds every
  // segment written.
  EXPECT_TRUE(fs::exists(server.Target("f.bin.txpdownload.txpd")));
}

// A single stream asks for the gzip body and, after a failed first answer,
// for the whole file again: after a 503's back-off, and after a response
// went silent. A single stream has no hang check: silence ends it after 60
// of the engine's seconds without data (noticed when the read's own wait
// ends).
TEST(FileDownloadManagerTest, ASingleStreamStartsAgainAfterABackOffOrASilence) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"503 with Retry-After", R"([{"fault": "status", "status": 503, "retryAfter": "1"}])"},
      {"silent after 1000 bytes",
       R"([{"fault": "stall", "after": 1000, "ms": 30000, "method": "GET"}])"},
      {"dropped after two segments", R"([{"fault": "drop", "after": 131172, "method": "GET"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    const std::string content = PatternBytes(3 * kSegment + 7);
    server.Add("f.bin", content);
    server.Script("f.bin", c.script);
    FileDownloadManager manager(kShortSeconds);
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.singleStream = true;
    input.prefs.bufferSize = kSegment;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
    // Every byte of the body that made the file counts, none of the failed one's.
    DleStatusRecord status{};
    ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
    EXPECT_EQ(services_peer::Gzip(content).size(), status.bytesCompleted);
    const std::vector<RecordedRequest> gets = server.Requests("GET", "f.bin");
    ASSERT_EQ(2u, gets.size());
    EXPECT_EQ("gzip", gets[1].Header("Accept-Encoding"));
    EXPECT_TRUE(server.Requests("HEAD", "f.bin").empty());
  }
}

// A single stream starts again from the file's first byte: a stream that
// ends fatally has no bytes completed, even when the request that followed
// the fatal error had already counted some.
TEST(FileDownloadManagerTest, ASingleStreamThatEndsFatallyHasNoBytesCompleted) {
  LocalDownloads server;
  server.Add("f.bin", PatternBytes(3 * kSegment + 7));
  // Eleven requests end at segment 1's failed check, the eleventh fatally;
  // the twelfth hands over segment 0 and goes silent.
  server.Script("f.bin", R"([{"fault": "none", "method": "GET", "times": 11},
                              {"fault": "stall", "after": 65636, "ms": 5000, "method": "GET"}])");
  RecordingIntercept intercept;
  intercept.RejectValidation(1, 1000);  // segment 0 passes each time, segment 1 never
  FileDownloadManager manager;
  intercept.RegisterWith(manager);
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.singleStream = true;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  ASSERT_EQ(DLE_STATUS_FATAL_ERROR, WaitForEnd(manager));
  DleErrorInfo error;
  manager.getLastError(error);
  EXPECT_EQ(ERROR_DOWNLOAD_FILE_INVALID, error.errorType);
  DleStatusRecord status{};
  ASSERT_EQ(DLE_SUCCESS, manager.getStatus(status));
  EXPECT_EQ(0u, status.bytesCompleted);
  manager.stopDownload();
}

TEST(FileDownloadManagerTest, AStopNeverWaitsOutABackOff) {
  LocalDownloads server;
  server.Add("f.bin", PatternBytes(kSegment));
  server.Script("f.bin", R"([{"fault": "status", "status": 503, "retryAfter": "50"}])");
  FileDownloadManager manager;
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.singleStream = true;
  ASSERT_EQ(DLE_SUCCESS, manager.init(input));
  ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
  // The monitor classifies the 503 within half a second and waits 50 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
  EXPECT_LT(Clock::now() - stop, std::chrono::seconds(2));
  EXPECT_EQ(FileDownloadManager::kStopped, manager.state());
  EXPECT_TRUE(server.TargetNames().empty());
}

// A proxy that asks for credentials pauses the download with the error;
// the client gives them and resumes. Stopping at any moment of that pause
// returns at once.
TEST(FileDownloadManagerTest, AProxyChallengePausesUntilTheClientGivesCredentials) {
  LocalServiceServer::Options options;
  options.https = false;
  options.proxyUser = "ann";
  options.proxyPassword = "secret";
  LocalDownloads server(options);
  const std::string content = PatternBytes(2 * kSegment);
  server.Add("f.bin", content);
  ScopedEnv proxy("http_proxy", server.server().BaseUrl().c_str());
  DLEInputStruct input = Input(server, "f.bin");
  input.prefs.singleStream = true;
  {
    RecordingIntercept intercept;
    FileDownloadManager manager;
    intercept.RegisterWith(manager);
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_PAUSED, WaitForEnd(manager));
    ASSERT_FALSE(intercept.Errors().empty());
    EXPECT_EQ(ERROR_PROXY_AUTHENTICATION_REQUIRED, intercept.Errors()[0].type);
    EXPECT_EQ(407, intercept.Errors()[0].code);
    DLEPrefStruct credentials = input.prefs;
    credentials.proxyUser = "ann";
    credentials.proxyPassword = "secret";
    ASSERT_EQ(DLE_SUCCESS, manager.setPreferences(credentials));
    ASSERT_EQ(DLE_SUCCESS, manager.resume());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(content, ReadFile(server.Target("f.bin")));
  }
  fs::remove(server.Target("f.bin"));
  for (const int delay : {0, 350, 450, 500, 520, 540, 560, 600, 700}) {
    SCOPED_TRACE(delay);
    FileDownloadManager manager;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const Clock::time_point stop = Clock::now();
    EXPECT_EQ(DLE_SUCCESS, manager.stopDownload());
    EXPECT_LT(Clock::now() - stop, std::chrono::seconds(2));
    EXPECT_TRUE(server.TargetNames().empty());
  }
}

// Bytes of the meta file's slots: what the part file holds for sure.
uint64_t SlotBytes(const std::string& metaPath, uint64_t segments) {
  TXPDFileManager meta;
  if (!meta.open(metaPath)) return 0;
  uint64_t total = 0;
  for (uint64_t i = 0; i < segments; ++i) {
    uint64_t slot = 0;
    if (meta.readSegmentSlot(i, slot)) total += slot;
  }
  return total;
}

// The body bytes the local server handed to connections for `name` so far,
// and its responses of `name` still sending.
std::pair<uint64_t, uint64_t> SentOf(const LocalDownloads& server, const std::string& name) {
  std::istringstream text(ReadFile(server.Served(name) + ".sent"));
  uint64_t bytes = 0, sending = 0;
  text >> bytes >> sending;
  return {bytes, sending};
}

// Waits until no response of `name` is still sending; the body bytes the
// local server handed to connections so far.
uint64_t ServedBytes(const LocalDownloads& server, const std::string& name) {
  std::pair<uint64_t, uint64_t> sent;
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        sent = SentOf(server, name);
        return sent.second == 0;
      },
      testing_support::ForThisBuild(std::chrono::milliseconds(60000)),
      "the responses of " + name + " to end"));
  return sent.first;
}

// The bytes the server on `port` wrote to its loopback connections that
// their other ends have not read yet: the server's send queues and the
// clients' receive queues.
uint64_t UnreadOnConnections(int port) {
  uint64_t unread = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto portOf = [](const std::string& address) {
        return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
      };
      const size_t colon = queues.find(':');
      if (state == "0A" || colon == std::string::npos) continue;  // a listening socket
      if (portOf(local) == port) unread += std::stoull(queues.substr(0, colon), nullptr, 16);
      if (portOf(remote) == port) unread += std::stoull(queues.substr(colon + 1), nullptr, 16);
    }
  }
  return unread;
}

// The body bytes of `name` that a stopped client of the server on `port`
// read: what the server handed over less what is still on the connections.
// The server goes on writing until the queues are full, so both are taken
// between two looks that find nothing more handed over. A piece the server
// is still writing into full queues is on them but not yet handed over, so
// this may fall short by up to a piece a connection.
uint64_t ReadByStoppedClient(const LocalDownloads& server, const std::string& name, int port) {
  uint64_t read = 0;
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        const uint64_t handedOver = SentOf(server, name).first;
        const uint64_t unread = UnreadOnConnections(port);
        if (SentOf(server, name).first != handedOver || unread > handedOver) return false;
        read = handedOver - unread;
        return true;
      },
      testing_support::ForThisBuild(std::chrono::milliseconds(60000)),
      "a moment when the server hands nothing of " + name + " over"));
  return read;
}

// A download killed with SIGKILL half way, in a process of its own, starts
// again from its part and meta files. When the server file is the same, at
// most one segment per connection is fetched twice and the result is
// whole; when it changed meanwhile, the old bytes are never merged with the
// new ones.
TEST(FileDownloadManagerTest, ADownloadKilledHalfWayResumesWithoutMergingAChangedFile) {
  constexpr uint64_t kBig = 0x100000;
  constexpr uint64_t kSegments = 16;
  constexpr uint64_t kThreads = 4;
  constexpr uint64_t kSize = kSegments * kBig;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the file changed" : "the same file");
    LocalServiceServer::Options options;
    options.downloadRate = 4000000;
    LocalDownloads server(options);
    server.Add("f.bin", PatternBytes(kSize));
    DLEInputStruct input = Input(server, "f.bin");
    input.prefs.segmentSize = kBig;
    input.prefs.threads = kThreads;
    input.threadControl = false;
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      FileDownloadManager manager;
      if (manager.init(input) == DLE_SUCCESS && manager.startDownload() == DLE_SUCCESS)
        WaitForEnd(manager);
      _exit(0);
    }
    // Half way and half a segment: the connections are inside their
    // segments, not between two.
    const std::string metaPath = server.Target("f.bin.txpdownload.txpd");
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (SlotBytes(metaPath, kSegments) < kSize / 2 + kBig / 2 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopped first, the download reads nothing more: what the server sent
    // and it never read is still on the connections when it is killed.
    kill(child, SIGSTOP);
    int status = 0;
    const pid_t stopped = waitpid(child, &status, WUNTRACED);
    const uint64_t readBefore = ReadByStoppedClient(server, "f.bin", server.server().port());
    kill(child, SIGKILL);
    ASSERT_EQ(child, stopped);
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
    const uint64_t kept = SlotBytes(metaPath, kSegments);
    EXPECT_GE(kept, kSize / 2);
    EXPECT_LT(kept, kSize);
    // The server notices the dead connections at its next write.
    const uint64_t servedBefore = ServedBytes(server, "f.bin");
    std::string expected = PatternBytes(kSize);
    if (changed) {
      expected = PatternBytes(kSize, 7);
      WriteFile(server.Served("f.bin"), expected);
    }

    FileDownloadManager manager;
    ASSERT_EQ(DLE_SUCCESS, manager.init(input));
    ASSERT_EQ(DLE_SUCCESS, manager.startDownload());
    ASSERT_EQ(DLE_STATUS_COMPLETE, WaitForEnd(manager));
    EXPECT_EQ(testing_support::Sha256(expected),
              testing_support::Sha256(ReadFile(server.Target("f.bin"))));
    EXPECT_EQ(std::vector<std::string>{"f.bin"}, server.TargetNames());
    manager.stopDownload();
    const uint64_t servedAfter = ServedBytes(server, "f.bin") - servedBefore;
    // The restart compares the meta file with the server's file before it
    // takes a single slot.
    const bool refused = testing_support::EngineRoot::Log().find(
                             "Headers are invalid in TXPD file.") != std::string::npos;
    EXPECT_EQ(changed, refused);
    if (changed) {
      // Every byte of the new file came from the server after the restart.
      EXPECT_GE(servedAfter, kSize);
    } else {
      // Received before the kill but not in the slots: fetched again.
      const int64_t probes = 2 * 2;
      const int64_t refetched = static_cast<int64_t>(readBefore) +
                                static_cast<int64_t>(servedAfter) - static_cast<int64_t>(kSize) -
                                probes;
      RecordProperty("refetched_bytes", std::to_string(refetched));
      EXPECT_LE(refetched, static_cast<int64_t>(kThreads * kBig));
      EXPECT_EQ(kSize - kept + 2, servedAfter);
    }
  }
}

}  // namespace
