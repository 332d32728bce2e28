/*
 * Tests DownloadGlobalData against a local test server whose files land in a target folder. Each
 * test builds a fresh object with default timings and calls init with an input before
 * initializeFileDownload. It then checks what the start left on disk, in the last error, in the
 * counters or in the activity records. Files are closed before they are read, deleted or renamed
 * back, and before clean-up. The helpers below build the input and read file sizes; the Answering
 * intercept and the Completion fixture serve the tests that follow them.
 */
#include "download/DownloadGlobalData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "download/DLEFileUtils.h"
#include "download/TXPDMetaInfo.h"
#include "download/testing/LocalDownloads.h"
#include "download/testing/ReadOnlyFolder.h"
#include "peers/services/Gzip.h"
#include "testing/SkipOutsideCI.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EngineRoot;
using testing_support::LocalDownloads;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::RecordingIntercept;
using testing_support::WriteFile;

// The smallest input a start needs: the server URL of `name`, the server's target folder, and
// 0x10000 (65536) bytes a segment. A 150000-byte file therefore plans three segments: two of 65536
// bytes and one of 18928.
DLEInputStruct Input(const LocalDownloads& server, const std::string& name) {
  DLEInputStruct input;
  input.serverFullPath = server.Url(name);
  input.targetDirectory = server.Target();
  input.prefs.segmentSize = 0x10000;
  return input;
}

// The error_code overload does not throw; on failure it returns the all-ones value, so a missing
// file fails the size comparison instead of aborting the test.
uint64_t FileSize(const std::string& path) {
  std::error_code ignored;
  return fs::file_size(path, ignored);
}

// Worked bounds for a 1000-byte file (bytes 0 to 999). A start of 100 with count 0 means "to the
// end", giving 900 bytes. A count of 901 from 100 would need byte 1000, and a start at 1000 lies
// past the last byte; both are refused as bad configuration.
TEST(DownloadGlobalDataTest, AFilePartMustLieInTheRemoteFile) {
  struct Case {
    const char* name;
    uint64_t start, count;
    bool singleStream;
    bool prepared;
    uint64_t effectiveStart, effectiveCount;
    int32_t error;
  };
  // The single-stream rows expect a byte count of 0, and therefore an empty part file, for the
  // whole file. A part of the file in one stream is refused because one stream cannot ask for a
  // byte range.
  const Case cases[] = {
      {"the whole file", 0, 0, false, true, 0, 1000, ERROR_NONE},
      {"from 100 to the end", 100, 0, false, true, 100, 900, ERROR_NONE},
      {"100 bytes in the middle", 100, 100, false, true, 100, 100, ERROR_NONE},
      {"the last byte", 999, 1, false, true, 999, 1, ERROR_NONE},
      {"starting at the end", 1000, 0, false, false, 0, 0, ERROR_INVALID_CONFIGURATION},
      {"one byte too many", 100, 901, false, false, 0, 0, ERROR_INVALID_CONFIGURATION},
      {"a part in one stream", 5, 0, true, false, 0, 0, ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED},
      {"the whole file in one stream", 0, 0, true, true, 0, 0, ERROR_NONE},
  };
  LocalDownloads server;
  server.Add("small.bin", PatternBytes(1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case, so no case sees the settings, files or errors of the previous one.
    DownloadGlobalData data{EngineTimings()};
    DLEInputStruct input = Input(server, "small.bin");
    input.prefs.startAddress = c.start;
    input.prefs.bytesToDownload = c.count;
    input.prefs.singleStream = c.singleStream;
    ASSERT_TRUE(data.init(input));
    // The result and the last error are checked together: a prepared start must leave ERROR_NONE,
    // and a refused one its reason.
    EXPECT_EQ(c.prepared, data.initializeFileDownload());
    EXPECT_EQ(c.error, data.lastError().errorType);
    if (c.prepared) {
      EXPECT_EQ(c.effectiveStart, data.startAddress());
      EXPECT_EQ(c.effectiveCount, data.byteCount());
      // The part file holds the part's bytes at its own offsets.
      EXPECT_EQ(c.effectiveCount, FileSize(data.partFilePath()));
    } else {
      // A refused part is caught before the part file is made.
      EXPECT_FALSE(fs::exists(data.partFilePath()));
    }
    // Closed before the files are removed, and both part and meta files go, so the next case
    // starts fresh instead of resuming this one.
    data.close();
    fs::remove(data.partFilePath());
    fs::remove(data.metaFilePath());
  }
}

TEST(DownloadGlobalDataTest, AFreshStartMakesTheFolderThePartFileAndTheMetaFile) {
  LocalDownloads server;
  server.Add("a.bin", PatternBytes(150000));
  DownloadGlobalData data{EngineTimings()};
  RecordingIntercept intercept;
  // The intercept is registered before init; the start reports the server's ETag to it as text.
  data.addDLEIntercept(IDleIntercept::ETAG_VALUE, &intercept);
  DLEInputStruct input = Input(server, "a.bin");
  // Neither folder exists yet, so the start must create both "new" and "new/folder".
  input.targetDirectory = server.Target("new/folder");
  ASSERT_TRUE(data.init(input));
  ASSERT_TRUE(data.initializeFileDownload());
  EXPECT_TRUE(data.settings().freshDownload);
  EXPECT_FALSE(data.settings().singleStream);
  // The part file is the target's name plus ".txpdownload", made at the remote size before any
  // data arrives.
  EXPECT_EQ(150000u, FileSize(server.Target("new/folder/a.bin.txpdownload")));
  const std::string etag = data.responseHeader("ETag");
  EXPECT_FALSE(etag.empty());
  EXPECT_EQ("The value of ETAG for the file is " + etag, intercept.Text(IDleIntercept::ETAG_VALUE));
  TXPDFileManager meta;
  ASSERT_TRUE(meta.open(server.Target("new/folder/a.bin.txpdownload.txpd")));
  EXPECT_TRUE(meta.checkVersionHeader());
  std::map<std::string, std::string> stored;
  ASSERT_TRUE(meta.readHeaders(stored));
  // The meta file's headers must describe this server file and request: remote size, segment size,
  // ETag, URL, start 0 and count 150000.
  const TXPDMetaInfo expected{150000, 0x10000, etag, server.Url("a.bin"), 0, 150000};
  EXPECT_TRUE(expected.matches(stored));
  // The folders were this download's: clean-up takes them whole.
  data.close();
  // Clean-up deletes the outermost folder this download created ("new"), taking the part and meta
  // files with it, and leaves the server's own target folder.
  data.cleanup();
  EXPECT_FALSE(fs::exists(server.Target("new")));
  EXPECT_TRUE(fs::exists(server.Target()));
}

TEST(DownloadGlobalDataTest, OnlyAMetaFileOfTheSameServerFileAndRequestResumes) {
  struct Case {
    const char* name;
    std::string metaBytes;  // empty: the meta file the first start wrote
    bool resumes;
  };
  LocalDownloads server;
  server.Add("a.bin", PatternBytes(150000));
  // The meta file a first start leaves.
  std::string written, etag;
  {
    // Scoped so the first object is destroyed before the cases run on the files it left.
    DownloadGlobalData first{EngineTimings()};
    ASSERT_TRUE(first.init(Input(server, "a.bin")));
    ASSERT_TRUE(first.initializeFileDownload());
    // Marks slot 0 as 0x10000 bytes done; the cases read this slot back to tell a resumed meta
    // file from a rebuilt one.
    ASSERT_TRUE(first.meta().writeSegmentSlot(0, 0x10000));
    first.close();
    written = ReadFile(first.metaFilePath());
    etag = first.responseHeader("ETag");
  }
  std::string otherETag = written;
  // The same meta bytes with only the ETag replaced, as if the server file had changed since the
  // first start.
  otherETag.replace(otherETag.find(etag), etag.size(), "\"another\"");
  // "no magic" replaces the first 19 bytes of the header; "no headers block" keeps only the first
  // 60 bytes, cutting the headers short.
  const Case cases[] = {
      {"the same file", written, true},
      {"another ETag", otherETag, false},
      {"no magic", "Oravo_Download_002\n" + written.substr(19), false},
      {"no headers block", written.substr(0, 60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGlobalData data{EngineTimings()};
    ASSERT_TRUE(data.init(Input(server, "a.bin")));
    WriteFile(data.metaFilePath(), c.metaBytes);
    // A full-size part file filled with 'p', so only the meta file decides whether the start
    // resumes.
    WriteFile(data.partFilePath(), std::string(150000, 'p'));
    ASSERT_TRUE(data.initializeFileDownload());
    // freshDownload false means the start accepted the meta file and resumes.
    EXPECT_EQ(!c.resumes, data.settings().freshDownload);
    data.close();
    // A refused meta file is made again for this server file, with empty
    // slots.
    TXPDFileManager meta;
    ASSERT_TRUE(meta.open(data.metaFilePath()));
    std::map<std::string, std::string> stored;
    ASSERT_TRUE(meta.readHeaders(stored));
    EXPECT_EQ(etag, stored["ETAG"]);
    uint64_t slot = 0;
    ASSERT_TRUE(meta.readSegmentSlot(0, slot));
    // A resumed start keeps the first start's slot of 0x10000; a refused meta file is rebuilt with
    // slot 0 back at 0.
    EXPECT_EQ(c.resumes ? 0x10000u : 0u, slot);
  }
}

// Counts HEAD requests to see which failures stop at once and which are retried, and how often.
TEST(DownloadGlobalDataTest, AFailingSizeQueryIsRetriedOnlyWhileTheRulesSaySo) {
  struct Case {
    const char* name;
    std::string script;
    size_t heads;
    int32_t error;
    int64_t code;
  };
  const Case cases[] = {
      {"not found", "", 1, ERROR_HTTP_INVALID_URL, 404},
      {"unauthorised", R"([{"fault": "status", "status": 401, "method": "HEAD"}])", 1,
       ERROR_CLIENT_AUTHENTICATION_REQUIRED, 401},
      {"busy five times", R"([{"fault": "status", "status": 503, "method": "HEAD", "times": 9}])",
       5, ERROR_HTTP_FAILURE, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDownloads server;
    // An empty script adds no file, so the server answers 404 to the size query.
    if (!c.script.empty()) {
      server.Add("a.bin", "content");
      server.Script("a.bin", c.script);
    }
    DownloadGlobalData data{EngineTimings()};
    ASSERT_TRUE(data.init(Input(server, "a.bin")));
    EXPECT_FALSE(data.initializeFileDownload());
    // 404 and 401 stop after one HEAD. The 503 is scripted nine times, but the rules give up after
    // five queries.
    EXPECT_EQ(c.heads, server.Requests("HEAD", "a.bin").size());
    EXPECT_EQ(c.error, data.lastError().errorType);
    EXPECT_EQ(c.code, data.lastError().extendedErrorCode);
    // A failed size query leaves neither folders nor files in the target folder.
    EXPECT_TRUE(server.TargetNames().empty());
  }
}

// Intercepts answer in registration order; -5 stops the later ones.
class Answering : public IDleIntercept {
 public:
  // Records each answer into the shared vector, so the test sees both which intercepts ran and in
  // what order.
  Answering(int32_t answer, std::vector<int32_t>& calls) : answer_(answer), calls_(calls) {}
  int32_t execute(InterceptType, const void*, unsigned) override {
    calls_.push_back(answer_);
    return answer_;
  }

 private:
  const int32_t answer_;
  std::vector<int32_t>& calls_;
};

TEST(DownloadGlobalDataTest, InterceptsAnswerInOrderUntilOneAnswersMinusFive) {
  EngineRoot root;
  DownloadGlobalData data{EngineTimings()};
  std::vector<int32_t> calls;
  Answering first(3, calls), stopper(-5, calls), never(7, calls);
  // No intercept is registered yet for PROGRESS, so the call answers 0.
  EXPECT_EQ(0, data.callIntercept(IDleIntercept::PROGRESS, nullptr, 0));
  for (Answering* intercept : {&first, &stopper, &never})
    EXPECT_TRUE(data.addDLEIntercept(IDleIntercept::PROGRESS, intercept));
  // The second intercept answers -5, so the third is never called: the recorded answers are {3,
  // -5}, and -5 is returned.
  EXPECT_EQ(-5, data.callIntercept(IDleIntercept::PROGRESS, nullptr, 0));
  EXPECT_EQ((std::vector<int32_t>{3, -5}), calls);
  // A null intercept is refused; the last error carries the configuration error type and its
  // message.
  EXPECT_FALSE(data.addDLEIntercept(IDleIntercept::PROGRESS, nullptr));
  EXPECT_EQ(ERROR_INVALID_CONFIGURATION, data.lastError().errorType);
  EXPECT_EQ("target object is null", data.lastError().message);
}

// Downloader threads and the serializer count at once while the monitor
// reads: no count is lost, and every record adds up.
TEST(DownloadGlobalDataTest, CountersAndActivityRecordsLoseNothingBetweenThreads) {
  EngineRoot root;
  DownloadGlobalData data{EngineTimings()};
  constexpr uint32_t kThreads = 6;
  constexpr uint64_t kRounds = 20000;
  data.createActivityRecords(kThreads);
  // 6 threads times 20000 rounds is 120000 outstanding jobs. Each round removes one, so every
  // round must count exactly once for the total to reach 0.
  data.setOutstandingJobs(static_cast<int64_t>(kThreads * kRounds));
  std::atomic<bool> done{false};
  // Takes snapshots while the workers count. The summed record bytes can never exceed the final
  // total of 120000.
  std::thread monitor([&data, &done] {
    while (!done) {
      uint64_t bytes = 0;
      for (const auto& [index, record] : data.activitySnapshot()) bytes += record.bytes;
      EXPECT_LE(bytes, kThreads * kRounds);
    }
  });
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < kThreads; ++t)
    workers.emplace_back([&data, t] {
      for (uint64_t i = 0; i < kRounds; ++i) {
        // Each round follows a job's life: start, data received, activity, bytes to the part file,
        // acceptance, and job end. Each counter is incremented concurrently by all six threads.
        data.noteJobStart(t);
        data.addBytesReceived(1);
        data.noteThreadActivity(t);
        data.addThreadBytes(t, 1);
        data.addBytesCompleted(1);
        data.addOutstandingJobs(-1);
        data.noteJobEnd(t);
      }
    });
  for (std::thread& worker : workers) worker.join();
  done = true;
  monitor.join();
  EXPECT_EQ(kThreads * kRounds, data.bytesReceived());
  EXPECT_EQ(kThreads * kRounds, data.bytesCompleted());
  EXPECT_EQ(0, data.outstandingJobs());
  const auto records = data.activitySnapshot();
  ASSERT_EQ(kThreads, records.size());
  for (const auto& [index, record] : records) {
    SCOPED_TRACE(index);
    EXPECT_EQ(kRounds, record.bytes);
    EXPECT_FALSE(record.active);
    // Every job end follows its start on the same thread, so the last start cannot be later than
    // the last end.
    EXPECT_LE(record.start, record.end);
  }
}

TEST(DownloadGlobalDataTest, ErrorsAreTakenLowestKindFirstUntilOneEndsOrPausesTheDownload) {
  EngineRoot root;
  DownloadGlobalData data{EngineTimings()};
  auto event = [](int32_t kind, int64_t code) {
    DleErrorEvent made;
    made.kind = kind;
    made.code = code;
    return made;
  };
  DleErrorInfo info;
  int32_t kind = -1;
  // Nothing is queued yet, so there is no decision and nothing is classified.
  EXPECT_EQ(DLE_NO_ERROR, data.takeNextError(info, kind));
  data.reportError(event(DLE_KIND_SERVER_BUSY, 503));
  data.reportError(event(DLE_KIND_CONNECTION_ERROR, 1));
  data.reportError(event(DLE_KIND_PROXY_AUTHENTICATION, 407));
  data.reportError(event(DLE_KIND_CONNECTION_ERROR, 2));
  // Connection errors are the lowest queued kind and are taken first. Both of its events are
  // classified in order, because retrying now does not stop the run.
  EXPECT_EQ(DLE_RETRY_NOW, data.takeNextError(info, kind));
  EXPECT_EQ(DLE_KIND_CONNECTION_ERROR, kind);
  // Code 2 is the second connection event's code, which shows it was classified after the first.
  EXPECT_EQ(2, info.extendedErrorCode);  // both events of the kind, in order
  // The proxy authentication kind comes next and pauses. The server-busy event stays queued.
  EXPECT_EQ(DLE_PAUSE_AND_REPORT, data.takeNextError(info, kind));
  EXPECT_EQ(DLE_KIND_PROXY_AUTHENTICATION, kind);
  EXPECT_EQ(ERROR_PROXY_AUTHENTICATION_REQUIRED, info.errorType);
  // Discarding the server-busy kind empties the queue, so the next take finds nothing.
  data.discardErrors(DLE_KIND_SERVER_BUSY);
  EXPECT_EQ(DLE_NO_ERROR, data.takeNextError(info, kind));
}

// An init starts from its input alone: nothing an earlier input on the
// same data asked for stays, not even what the later input leaves at 0 or
// empty.
TEST(DownloadGlobalDataTest, AnInitAgainKeepsNothingOfTheEarlierInput) {
  LocalDownloads server;
  DownloadGlobalData data{EngineTimings()};
  DLEInputStruct first = Input(server, "a.bin");
  first.prefs.threads = 1;
  first.prefs.adaptiveThreads = true;
  first.prefs.tailFirst = true;
  first.prefs.corvidDownload = true;
  first.prefs.proxyUser = "CORP\\ann";
  first.prefs.proxyPassword = "secret";
  first.prefs.headers = {{"X-First", "1"}};
  first.prefs.noRetryOnSpecificHttpErrors = true;
  first.prefs.maxRetryAfter = 5;
  ASSERT_TRUE(data.init(first));
  // Confirms the first input took effect, so the checks below show it was reset, not merely never
  // applied.
  ASSERT_EQ(1u, data.settings().prefs.threads);

  ASSERT_TRUE(data.init(Input(server, "b.bin")));
  const DownloadSettings& settings = data.settings();
  // The defaults the second input leaves in place: 12 threads and a maximum Retry-After of 60.
  // Each flag, proxy credential and header of the first input is cleared.
  EXPECT_EQ(12u, settings.prefs.threads);
  EXPECT_FALSE(settings.prefs.adaptiveThreads);
  EXPECT_FALSE(settings.prefs.tailFirst);
  EXPECT_FALSE(settings.corvidDownload());
  EXPECT_EQ("", settings.prefs.proxyUser);
  EXPECT_EQ("", settings.prefs.proxyPassword);
  EXPECT_TRUE(settings.prefs.headers.empty());
  EXPECT_TRUE(settings.headers.empty());
  EXPECT_FALSE(settings.prefs.noRetryOnSpecificHttpErrors);
  EXPECT_EQ(60u, settings.prefs.maxRetryAfter);
  // The file name follows the new input's URL, not the first one.
  EXPECT_EQ("b.bin", settings.fileName);
}

// A start the file system refuses says why, by the reason's errno: a path
// that cannot be used as it is (a file where a folder belongs, a folder
// where the part file belongs, a read-only volume) is a bad path the client
// may retry elsewhere.
TEST(DownloadGlobalDataTest, AStartTheFileSystemRefusesNamesABadPath) {
  struct Case {
    const char* name;
    std::string folder;  // below the target folder
    std::function<void(const LocalDownloads&)> arrange;
    bool readOnly;
    int64_t code;
  };
  const Case cases[] = {
      {"a file where the folder belongs", "plain/sub",
       [](const LocalDownloads& server) { WriteFile(server.Target("plain"), "x"); }, false,
       ENOTDIR},
      {"a folder where the part file belongs", "",
       [](const LocalDownloads& server) {
         fs::create_directory(server.Target("a.bin.txpdownload"));
       },
       false, EISDIR},
      {"a read-only volume", "", [](const LocalDownloads&) {}, true, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mounting a read-only volume needs root, so this case is skipped when the test runs
    // unprivileged outside CI.
    if (c.readOnly && geteuid() != 0) {
      SKIP_OUTSIDE_CI() << "needs root to mount a read-only volume";
    }
    LocalDownloads server;
    server.Add("a.bin", PatternBytes(1000));
    c.arrange(server);
    DLEInputStruct input = Input(server, "a.bin");
    input.prefs.singleStream = true;  // no request: only the files are prepared
    if (!c.folder.empty()) input.targetDirectory = server.Target(c.folder);
    // 0 when the start fails with a retryable bad path and the errno.
    const auto start = [&input, &c] {
      DownloadGlobalData data{EngineTimings()};
      if (!data.init(input) || data.initializeFileDownload()) return 1;
      const DleErrorInfo error = data.lastError();
      return error.errorType == ERROR_BAD_PATH_NAME && error.extendedErrorCode == c.code &&
                     error.retryable
                 ? 0
                 : 2;
    };
    EXPECT_EQ(
        0, c.readOnly ? testing_support::RunWithReadOnlyFolder(server.Target(), start) : start());
  }
}

// A single stream's request starts from the file's first byte again: after
// its failure the bytes it counted go, but never the bytes of a request
// that already started again.
TEST(DownloadGlobalDataTest, AFailedSingleStreamsBytesGoButNotThoseOfItsNextRequest) {
  // Worked counts: 3000 bytes then an error gives 0. With a new request started after the error,
  // that request counts from 0 and adds 500, and the reset leaves its 500. In segment mode the
  // 3000 bytes stay.
  struct Case {
    const char* name;
    bool singleStream;
    bool startedAgain;
    uint64_t expected;
  };
  const Case cases[] = {
      {"the failed request's bytes", true, false, 0},
      {"the next request's bytes", true, true, 500},
      {"segments keep theirs", false, false, 3000},
  };
  LocalDownloads server;
  server.Add("a.bin", PatternBytes(200000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadGlobalData data{EngineTimings()};
    DLEInputStruct input = Input(server, "a.bin");
    input.prefs.singleStream = c.singleStream;
    ASSERT_TRUE(data.init(input));
    ASSERT_TRUE(data.initializeFileDownload());
    // Called in every case, including segment mode, where the reset further down must leave the
    // bytes alone.
    data.startSingleStreamRequest();
    data.addBytesCompleted(3000);
    DleErrorEvent dropped;
    dropped.kind = DLE_KIND_CONNECTION_ERROR;
    // The reported error marks the current single-stream request as failed, which is what the
    // reset below acts on.
    data.reportError(dropped);
    if (c.startedAgain) {
      data.startSingleStreamRequest();
      data.addBytesCompleted(500);
    }
    // Resets the bytes only when no new request has started since the error, and only in
    // single-stream mode.
    data.resetFailedSingleStreamBytes();
    EXPECT_EQ(c.expected, data.bytesCompleted());
    data.close();
  }
}

// The part file's completion: moved (or inflated) to the target, never over
// a file already there, and never reported done when the target is missing.
class Completion : public ::testing::Test {
 protected:
  // Starts and closes a download, so the tests can write the part file's content directly before
  // completing it.
  void Prepare(const std::string& content, bool tailFirst, bool singleStream) {
    server_.Add("a.bin", content);
    DLEInputStruct input = Input(server_, "a.bin");
    input.prefs.tailFirst = tailFirst;
    input.prefs.singleStream = singleStream;
    ASSERT_TRUE(data_.init(input));
    ASSERT_TRUE(data_.initializeFileDownload());
    data_.close();
  }
  std::string Part() const { return data_.partFilePath(); }

  LocalDownloads server_;
  DownloadGlobalData data_{EngineTimings()};
};

TEST_F(Completion, ThePartFileBecomesTheTargetButNeverReplacesOne) {
  Prepare("content", false, false);
  WriteFile(Part(), "downloaded");
  WriteFile(server_.Target("a.bin"), "mine");
  // A file already at the target's name blocks the move. The target and the part file both keep
  // their bytes.
  EXPECT_FALSE(data_.renameToTarget(""));
  EXPECT_EQ(ERROR_RENAME_FAILED, data_.lastError().errorType);
  EXPECT_EQ("mine", ReadFile(server_.Target("a.bin")));
  EXPECT_EQ("downloaded", ReadFile(Part()));
  // A free name lets the move succeed, and the part file is gone afterwards.
  ASSERT_TRUE(data_.renameToTarget("b.bin"));
  EXPECT_EQ("downloaded", ReadFile(server_.Target("b.bin")));
  EXPECT_FALSE(fs::exists(Part()));
}

TEST_F(Completion, AFailedMoveFailsAlsoWithTailFirst) {
  Prepare("content", true, false);
  // With the part file gone, the move fails with ENOENT under tail-first as well, and no target
  // appears.
  fs::remove(Part());
  EXPECT_FALSE(data_.renameToTarget(""));
  EXPECT_FALSE(fs::exists(server_.Target("a.bin")));
  const DleErrorInfo error = data_.lastError();
  EXPECT_EQ(ERROR_FILE_HANDLING, error.errorType);
  EXPECT_EQ(ENOENT, error.extendedErrorCode);
}

TEST_F(Completion, AGzipBodyIsInflatedAndThePartFileGoesOnlyOnceTheTargetIsWritten) {
  const std::string content = PatternBytes(5000);
  Prepare(content, false, true);
  WriteFile(Part(), services_peer::Gzip(content));
  // A target name the file system refuses: the inflated bytes cannot be
  // written, and the downloaded ones stay.
  EXPECT_FALSE(data_.gunzipToTarget(std::string(300, 'n')));
  EXPECT_EQ(ERROR_BAD_PATH_NAME, data_.lastError().errorType);
  EXPECT_EQ(ENAMETOOLONG, data_.lastError().extendedErrorCode);
  EXPECT_EQ(services_peer::Gzip(content), ReadFile(Part()));
  // Only the part file remains: no partial target and, in single-stream mode, no meta file.
  EXPECT_EQ(std::vector<std::string>{"a.bin.txpdownload"}, server_.TargetNames());

  // Once the target is written the part file is deleted, so only the inflated target is left.
  ASSERT_TRUE(data_.gunzipToTarget(""));
  EXPECT_EQ(content, ReadFile(server_.Target("a.bin")));
  EXPECT_EQ(std::vector<std::string>{"a.bin"}, server_.TargetNames());
}

// The download may run as root in a folder another user can write: a link
// put where the target goes is never written through.
TEST_F(Completion, ALinkAtTheTargetsNameIsNeitherReplacedNorFollowed) {
  const std::string content = PatternBytes(5000);
  Prepare(content, false, true);
  WriteFile(Part(), services_peer::Gzip(content));
  const std::string victim = server_.root().File("victim");
  WriteFile(victim, "precious");
  // A symbolic link at the target's name that points outside the target folder.
  fs::create_symlink(victim, server_.Target("a.bin"));
  // Both completion paths refuse the link's name. The link, the file it points to and the part
  // file are all left as they were.
  EXPECT_FALSE(data_.gunzipToTarget(""));
  EXPECT_FALSE(data_.renameToTarget(""));
  EXPECT_EQ(ERROR_RENAME_FAILED, data_.lastError().errorType);
  EXPECT_EQ("precious", ReadFile(victim));
  EXPECT_TRUE(fs::is_symlink(server_.Target("a.bin")));
  EXPECT_EQ(services_peer::Gzip(content), ReadFile(Part()));
}

TEST_F(Completion, ABrokenGzipBodyFailsAndKeepsThePartFile) {
  Prepare("content", false, true);
  // Bytes that are not gzip cannot be inflated: the error is an invalid download, the part file
  // stays, and no target is made.
  WriteFile(Part(), "not gzip at all");
  EXPECT_FALSE(data_.gunzipToTarget(""));
  EXPECT_EQ(ERROR_DOWNLOAD_FILE_INVALID, data_.lastError().errorType);
  EXPECT_EQ("not gzip at all", ReadFile(Part()));
  EXPECT_FALSE(fs::exists(server_.Target("a.bin")));
}

TEST_F(Completion, CleanUpAfterAChangedFileTakesThePartFileItDidNotMake) {
  // The target folder already existed, so the first start created no folders, only the part and
  // meta files.
  Prepare(PatternBytes(70000), false, false);
  // A second start resumes the part file the first one made.
  DownloadGlobalData resumed{EngineTimings()};
  ASSERT_TRUE(resumed.init(Input(server_, "a.bin")));
  ASSERT_TRUE(resumed.initializeFileDownload());
  EXPECT_FALSE(resumed.settings().freshDownload);
  resumed.close();
  // The resumed start did not create the part file, yet clean-up after a changed file still
  // deletes the part and meta files, leaving the folder empty.
  resumed.cleanup();
  EXPECT_TRUE(server_.TargetNames().empty());
}

}  // namespace
