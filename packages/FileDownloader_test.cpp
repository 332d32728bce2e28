/*
 * Tests FileDownloader against a local download site. It covers validation of every segment with
 * one corrupt response, a segment that never matches, the single-stream path without a size query,
 * callbacks with missing data or error reports, and two downloaders sharing the engine library.
 * Drive plays the manager thread: it polls the state and calls performPreDownloadSteps and start
 * until an end state or a 60 s deadline. Logging goes to a recording logger so rejected-segment
 * lines can be counted.
 */
#include "packages/FileDownloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "download/DleTypes.h"
#include "download/testing/LocalDownloads.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/ValidatorFactory.h"
#include "testing/TestFiles.h"

namespace {

using namespace oravo::PackageDownloadManager;
using testing_support::LocalDownloads;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::Sha256;

// 65536 bytes per segment. 10 * kSegment + 123 = 655483 bytes is ten full segments and one of 123
// bytes, 11 in all.
constexpr uint32_t kSegment = 0x10000;

// Walks the downloader as the download states do, until it completes or
// fails (at most 60 s).
FileDownloaderState Drive(FileDownloader& downloader) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const FileDownloaderState state = downloader.getCurrentState();
    if (state == FD_STATE_COMPLETE || state == FD_STATE_RETRYABLE_ERROR ||
        state == FD_STATE_FATAL_ERROR)
      return state;
    // A failed preparation ends the drive and answers the state reached.
    if (state < FD_STATE_READY && !downloader.performPreDownloadSteps()) return state;
    if (state == FD_STATE_READY && !downloader.start()) return state;
    // Callbacks on the engine's threads move the state between polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return downloader.getCurrentState();
}

class FileDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }

  // A validator of `bytes` in segments of kSegment.
  std::unique_ptr<ValidatorBase> ValidatorOf(const std::string& bytes) {
    // Signatures are made from the bytes passed in, so altered bytes give a validator that rejects
    // the matching segment of the real file.
    testing_support::WriteFile(site_.root().File("of"), bytes);
    auto validator = ValidatorFactory().createFromType("TYPE1");
    EXPECT_TRUE(validator->createSignatureFile(site_.root().File("of"), site_.root().File("of.xml"),
                                               kSegment));
    // The validator used is the one read back from the signature file, not the one that wrote it.
    return ValidatorFactory().createFromPath(site_.root().File("of.xml"));
  }
  int InvalidSegmentLines() const {
    int count = 0;
    // The downloader logs one such line per rejected segment.
    for (const auto& line : log_.Lines())
      if (line.message.find("is Invalid") != std::string::npos) ++count;
    return count;
  }

  testing_support::RecordingLogger log_;
  LocalDownloads site_;
};

TEST_F(FileDownloaderTest, EverySegmentIsValidatedAndACorruptOneIsFetchedAgain) {
  const std::string bytes = PatternBytes(10 * kSegment + 123);
  const std::string url = site_.Add("asset.bin", bytes);
  // The first GET is the engine's two-byte probe; the second brings a segment.
  site_.Script("asset.bin", R"([{"fault": "none", "method": "GET"},
                                {"fault": "corrupt", "method": "GET", "after": 100}])");
  auto validator = ValidatorOf(bytes);
  FileDownloader downloader;
  ASSERT_TRUE(downloader.initialize(url, site_.Target(), "asset.bin"));
  downloader.setDownloadPreferences(DLEPrefStruct());
  // The first call answers null because none was set; the second answers null because it sets the
  // same validator again.
  EXPECT_EQ(downloader.setValidator(validator.get()), nullptr);
  EXPECT_EQ(downloader.setValidator(validator.get()), nullptr);
  // The segment size now comes from the validator.
  EXPECT_EQ(downloader.getSegmentSize(), kSegment);
  EXPECT_EQ(Drive(downloader), FD_STATE_COMPLETE);
  EXPECT_EQ(Sha256(ReadFile(site_.Target("asset.bin"))), Sha256(bytes));
  // Exactly one rejection, for the single corrupt response.
  EXPECT_EQ(InvalidSegmentLines(), 1);
  EXPECT_FLOAT_EQ(downloader.getProgressPercentage(), 100.0f);
  // The probe, then 11 segments, one of them twice.
  EXPECT_EQ(site_.Requests("GET", "asset.bin").size(), 13u);
  EXPECT_TRUE(downloader.closeDownloader());
  // Nothing is left to close.
  EXPECT_FALSE(downloader.closeDownloader());
}

TEST_F(FileDownloaderTest, ASegmentThatNeverMatchesFailsTheDownloadAsInvalid) {
  const std::string bytes = PatternBytes(4 * kSegment);
  const std::string url = site_.Add("asset.bin", bytes);
  std::string other = bytes;
  // One bit is flipped at byte 3 * 65536 + 5 = 196613, in the segment of index 3, so that segment
  // fails every time it is fetched.
  other[3 * kSegment + 5] ^= 1;
  auto validator = ValidatorOf(other);
  FileDownloader downloader;
  ASSERT_TRUE(downloader.initialize(url, site_.Target(), "asset.bin"));
  (void)downloader.setValidator(validator.get());
  const FileDownloaderState end = Drive(downloader);
  // Either error state is accepted; the error type must still report an invalid file.
  EXPECT_TRUE(end == FD_STATE_RETRYABLE_ERROR || end == FD_STATE_FATAL_ERROR) << end;
  EXPECT_EQ(downloader.getErrorType(), ERROR_DOWNLOAD_FILE_INVALID);
  EXPECT_GE(InvalidSegmentLines(), 1);
  // No file is left at the target after the failure.
  EXPECT_FALSE(std::filesystem::exists(site_.Target("asset.bin")));
}

TEST_F(FileDownloaderTest, OneStreamMakesNoSizeQueryAndCompletesByItsProgress) {
  const std::string bytes = PatternBytes(3 * kSegment);
  const std::string url = site_.Add("one.bin", bytes);
  FileDownloader downloader;
  ASSERT_TRUE(downloader.initialize(url, site_.Target(), "one.bin"));
  DLEPrefStruct prefs;
  prefs.singleStream = true;
  downloader.setDownloadPreferences(prefs);
  ASSERT_TRUE(downloader.performPreDownloadSteps());
  // A single stream makes no HEAD request.
  EXPECT_TRUE(site_.Requests("HEAD", "one.bin").empty());
  EXPECT_FLOAT_EQ(downloader.getProgressPercentage(), 0.0f);
  EXPECT_EQ(Drive(downloader), FD_STATE_COMPLETE);
  EXPECT_FLOAT_EQ(downloader.getProgressPercentage(), 0.0f);  // no total size
  downloader.setTotalSize(bytes.size());
  // After setTotalSize, 196608 of 196608 bytes reads 100.
  EXPECT_GE(downloader.getProgressPercentage(), 100.0f);
  EXPECT_EQ(ReadFile(site_.Target("one.bin")), bytes);
}

TEST_F(FileDownloaderTest, CallbacksWithoutDataAndErrorsSetTheState) {
  FileDownloader downloader;
  EXPECT_FALSE(downloader.closeDownloader());
  // Null data answers -7 even with a nonzero size.
  EXPECT_EQ(downloader.execute(IDleIntercept::PROGRESS, nullptr, 16), -7);
  DleStatusRecord progress{10, 0, DLE_STATUS_RUNNING};
  EXPECT_EQ(downloader.execute(IDleIntercept::PROGRESS, &progress, 0), -7);
  struct Case {
    const char* name;
    bool retryable;
    FileDownloaderState state;
  };
  // Both cases run on one downloader; the second error overwrites the first.
  for (const Case& c : {Case{"retryable", true, FD_STATE_RETRYABLE_ERROR},
                        Case{"fatal", false, FD_STATE_FATAL_ERROR}}) {
    SCOPED_TRACE(c.name);
    DleErrorInfo info;
    info.errorType = ERROR_NETWORK_UNAVAILABLE;
    info.extendedErrorCode = 7;
    info.retryable = c.retryable;
    const DleErrorRecord record = info.record();
    // The callback sets the state and error directly, with no engine download behind it.
    EXPECT_EQ(downloader.execute(IDleIntercept::ERROR_REPORT, &record, sizeof record), 0);
    EXPECT_EQ(downloader.getCurrentState(), c.state);
    EXPECT_EQ(downloader.getErrorType(), ERROR_NETWORK_UNAVAILABLE);
    EXPECT_EQ(downloader.getExtendedErrorCode(), 7);
    EXPECT_EQ(downloader.isErrorResumable(), c.retryable);
  }
  // Not initialised: neither pause nor resume reaches an engine.
  EXPECT_FALSE(downloader.pause());
  EXPECT_FALSE(downloader.resume());
}

TEST_F(FileDownloaderTest, TwoDownloadersShareTheEngineLibrary) {
  const std::string bytes = PatternBytes(2 * kSegment);
  const std::string url = site_.Add("shared.bin", bytes);
  auto first = std::make_unique<FileDownloader>();
  FileDownloader second;
  ASSERT_TRUE(first->initialize(url, site_.Target(), "a.bin"));
  ASSERT_TRUE(second.initialize(url, site_.Target(), "b.bin"));
  EXPECT_EQ(Drive(*first), FD_STATE_COMPLETE);
  // Destroying the first downloader takes the count from 2 to 1, so the library stays for the
  // second.
  first.reset();  // the second still holds the library
  EXPECT_EQ(Drive(second), FD_STATE_COMPLETE);
  EXPECT_EQ(ReadFile(site_.Target("b.bin")), bytes);
}

}  // namespace
