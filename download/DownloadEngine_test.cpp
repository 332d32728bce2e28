/*
 * Checks the library reference's make-once and free-once rules, and that freeing a reference ends
 * and reopens the engine log without losing lines another client writes meanwhile. Also checks
 * that a handle refuses use before a reference and before init, and runs a handle against a slowed
 * local server until it is closed while running. The last checks pin the defaults and the byte
 * layouts of the records clients read.
 */
#include "download/DownloadEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "download/DLEInputStruct.h"
#include "download/DleErrorInfo.h"
#include "download/FileDownloaderHandle.h"
#include "download/GDELogger.h"
#include "download/IDleIntercept.h"
#include "download/testing/LocalDownloads.h"
#include "foundation/logging/KivoLogger.h"
#include "testing/InFreshProcess.h"

namespace {

using testing_support::EngineRoot;

TEST(DownloadEngineTest, TheLibraryReferenceIsMadeOnceAndFreedOnce) {
  EngineRoot root;
  DleLibRef* ref = nullptr;
  ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
  ASSERT_NE(nullptr, ref);
  DleLibRef* const first = ref;
  EXPECT_EQ(DLE_ALREADY_DONE, initDownloadLibRef(&ref));
  EXPECT_EQ(first, ref);
  const std::string log = EngineRoot::Log();
  EXPECT_NE(std::string::npos, log.find("*******************start of Download****************"));
  EXPECT_NE(std::string::npos, log.find("GDE Version is 4.0.0.159"));

  EXPECT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
  EXPECT_EQ(nullptr, ref);
  // After a free *ref is null, so a second free of the same variable is refused instead of
  // deleting the reference twice.
  EXPECT_EQ(DLE_INVALID_PARAM, freeDownloadLibRef(&ref));
  EXPECT_EQ(DLE_INVALID_PARAM, freeDownloadLibRef(nullptr));
  EXPECT_EQ(DLE_INVALID_PARAM, initDownloadLibRef(nullptr));
}

// The log and the references are the process's, and a helper keeps one for
// the process's life (GDEHelper): the reference freed here must be the last,
// so this runs in a process of its own.
TEST(DownloadEngineTest, FreeingTheReferenceEndsTheLogAndTheNextLineOpensItAgain) {
  testing_support::InFreshProcess([] {
    EngineRoot root;
    DleLibRef* ref = nullptr;
    ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
    ASSERT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
    EXPECT_NE(std::string::npos, EngineRoot::Log().find("*******************End****************"));
    // Removing ZIV.log shows that the next init writes to a freshly opened log, not to the file
    // the free closed.
    std::filesystem::remove(GDELogger::logFolder() + "/ZIV.log");
    ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
    EXPECT_NE(std::string::npos, EngineRoot::Log().find("GDE Version is"));
    EXPECT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
  });
}

// One client's end of the engine leaves the log to another's downloads:
// every line logged meanwhile lands in "ZIV.log".
TEST(DownloadEngineTest, FreeingOneReferenceNeverTakesTheLogFromAnother) {
  EngineRoot root;
  DleLibRef* held = nullptr;
  ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&held));
  std::atomic<bool> done{false};
  constexpr int kLines = 3000;
  // The writer logs while the main thread makes and frees other references in a loop. Every free
  // shuts the log down, so each of the 3000 lines must survive a reopen to be counted.
  std::thread writer([&done] {
    for (int i = 0; i < kLines; ++i) GDELogger::get().info("download line %d", i);
    done = true;
  });
  while (!done) {
    DleLibRef* other = nullptr;
    ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&other));
    ASSERT_EQ(DLE_SUCCESS, freeDownloadLibRef(&other));
  }
  writer.join();
  const std::string log = EngineRoot::Log();
  size_t lines = 0;
  // Each search starts one character past the last match, so every logged line is counted exactly
  // once.
  for (size_t at = log.find("download line "); at != std::string::npos;
       at = log.find("download line ", at + 1))
    ++lines;
  EXPECT_EQ(static_cast<size_t>(kLines), lines);
  ASSERT_EQ(DLE_SUCCESS, freeDownloadLibRef(&held));
}

TEST(DownloadEngineTest, AHandleIsMadeOnAReferenceAndClosedStopped) {
  testing_support::LocalServiceServer::Options slow;
  // A download rate of 100000 slows the 0x40000-byte transfer, so the download is still running
  // when the handle is closed.
  slow.downloadRate = 100000;
  testing_support::LocalDownloads server(slow);
  const std::string url = server.Add("f.bin", testing_support::PatternBytes(0x40000));
  DleLibRef* ref = nullptr;
  FileDownloaderHandle* handle = nullptr;
  // Without a reference no handle is made, and *handle stays null.
  EXPECT_EQ(DLE_INVALID_PARAM, createFileDownloader(&ref, &handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(DLE_INVALID_PARAM, closeFileDownloader(&handle));
  ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
  ASSERT_EQ(DLE_SUCCESS, createFileDownloader(&ref, &handle));
  ASSERT_NE(nullptr, handle);
  FileDownloaderHandle* const made = handle;
  EXPECT_EQ(DLE_ALREADY_DONE, createFileDownloader(&ref, &handle));
  EXPECT_EQ(made, handle);

  DLEInputStruct input;
  input.serverFullPath = url;
  input.targetDirectory = server.Target();
  input.prefs.segmentSize = 0x10000;
  DleStatusRecord status{};
  // Before init, getStatus answers DLE_NOT_RUNNING and startDownload answers DLE_NOT_INITIALIZED,
  // not a failure.
  EXPECT_EQ(DLE_NOT_RUNNING, handle->getStatus(status));
  EXPECT_EQ(DLE_NOT_INITIALIZED, handle->startDownload());
  ASSERT_EQ(DLE_SUCCESS, handle->init(input));
  EXPECT_EQ(DLE_ALREADY_DONE, handle->init(input));
  uint64_t size = 0;
  uint8_t ranges = 0;
  ASSERT_EQ(DLE_SUCCESS, handle->getRemoteFileInfo(size, ranges));
  EXPECT_EQ(0x40000u, size);
  EXPECT_EQ(1, ranges);
  ASSERT_EQ(DLE_SUCCESS, handle->startDownload());
  EXPECT_EQ(DLE_ALREADY_DONE, handle->startDownload());
  EXPECT_EQ(DLE_PREFERENCES_REFUSED, handle->setPreferences(input.prefs));
  ASSERT_EQ(DLE_SUCCESS, handle->getStatus(status));
  EXPECT_EQ(DLE_STATUS_RUNNING, status.status);
  // Closing a running download stops it first: its part and meta files
  // stay for a later resume, nothing else is left running.
  EXPECT_EQ(DLE_SUCCESS, closeFileDownloader(&handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ((std::vector<std::string>{"f.bin.txpdownload", "f.bin.txpdownload.txpd"}),
            server.TargetNames());
  EXPECT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
}

TEST(DownloadEngineTest, RecordsStartWithTheirDefaults) {
  // A default-made input and error info show what a client gets for every field it leaves unset.
  const DLEInputStruct input;
  EXPECT_TRUE(input.serverFullPath.empty());
  EXPECT_TRUE(input.userAgent.empty());
  EXPECT_TRUE(input.threadControl);
  EXPECT_TRUE(input.resumeData);
  const DLEPrefStruct& prefs = input.prefs;
  EXPECT_FALSE(prefs.adaptiveThreads);
  EXPECT_EQ(0x20000u, prefs.bufferSize);
  EXPECT_EQ(0x200000u, prefs.segmentSize);
  EXPECT_EQ(0u, prefs.threads);
  EXPECT_TRUE(prefs.gzip);
  EXPECT_EQ(60u, prefs.maxRetryAfter);
  EXPECT_FALSE(prefs.replaceHeaders);

  const DleErrorInfo info;
  EXPECT_EQ(ERROR_NONE, info.errorType);
  EXPECT_EQ(0, info.extendedErrorCode);
  EXPECT_TRUE(info.retryable);
  EXPECT_EQ(DLE_PAUSE_AND_REPORT, info.retryDecision);
  EXPECT_EQ(0u, info.waitSeconds);
}

// The error record the client gets with ERROR_REPORT is 56 bytes whatever
// the standard library's string takes: the fields at fixed offsets, the
// message as a view of the info's text.
TEST(DownloadEngineTest, TheErrorRecordCarriesTheInfoAtFixedOffsets) {
  DleErrorInfo info;
  info.errorType = ERROR_PROXY_AUTHENTICATION_REQUIRED;
  info.extendedErrorCode = 407;
  info.message = "proxy";
  info.waitSeconds = 12;
  info.retryable = false;
  info.retryDecision = DLE_WAIT_AND_RETRY;
  const DleErrorRecord record = info.record();
  unsigned char bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  // Copies a value of `value`'s type out of the raw bytes at `offset`, so each field is checked by
  // position and not by member name.
  const auto at = [&bytes](size_t offset, auto value) {
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };
  EXPECT_EQ(56u, sizeof record);
  // Offset 0 holds -8, ERROR_PROXY_AUTHENTICATION_REQUIRED. The int64 code 407 starts at offset 8,
  // after four bytes of padding.
  EXPECT_EQ(-8, at(0, int32_t{}));
  EXPECT_EQ(407, at(8, int64_t{}));
  EXPECT_STREQ("proxy", at(16, static_cast<const char*>(nullptr)));
  // The message view is the pointer at 16 and the length 5 of "proxy" at 24. Then come 12 at 40
  // for waitSeconds, 0 at 48 for retryable false, and 5 at 52 for DLE_WAIT_AND_RETRY.
  EXPECT_EQ(5u, at(24, uint64_t{}));
  EXPECT_EQ(12u, at(40, uint64_t{}));
  EXPECT_EQ(0u, at(48, uint8_t{}));
  EXPECT_EQ(5, at(52, int32_t{}));
}

TEST(DownloadEngineTest, InterceptRecordsHaveTheirFixedLayouts) {
  // Sizes and offsets are pinned here, so any change to these records' layout fails this test.
  EXPECT_EQ(24u, sizeof(DleSegmentRecord));
  EXPECT_EQ(16u, sizeof(DleStatusRecord));
  EXPECT_EQ(8u, offsetof(DleStatusRecord, reserved));
  EXPECT_EQ(12u, offsetof(DleStatusRecord, status));
  EXPECT_EQ(12u, sizeof(DleQueueStatistics));
  EXPECT_EQ(16u, sizeof(DleThreadStatistics));
  EXPECT_EQ(8u, offsetof(DleThreadStatistics, bytes));
  EXPECT_EQ(128u, sizeof(DleThreadControllerRecord));
  EXPECT_EQ(96u, offsetof(DleThreadControllerRecord, valid));
  EXPECT_EQ(104u, offsetof(DleThreadControllerRecord, divergence));
}

}  // namespace
