#include "download/DownloadEngine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "download/DLEInputStruct.h"
#include "download/DleErrorInfo.h"
#include "download/GDELogger.h"
#include "download/IDleIntercept.h"
#include "download/testing/EngineRoot.h"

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
  EXPECT_EQ(DLE_INVALID_PARAM, freeDownloadLibRef(&ref));
  EXPECT_EQ(DLE_INVALID_PARAM, freeDownloadLibRef(nullptr));
  EXPECT_EQ(DLE_INVALID_PARAM, initDownloadLibRef(nullptr));
}

TEST(DownloadEngineTest, FreeingTheReferenceEndsTheLogAndTheNextLineOpensItAgain) {
  EngineRoot root;
  DleLibRef* ref = nullptr;
  ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
  ASSERT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
  EXPECT_NE(std::string::npos, EngineRoot::Log().find("*******************End****************"));
  std::filesystem::remove(GDELogger::logFolder() + "/ZIV.log");
  ASSERT_EQ(DLE_SUCCESS, initDownloadLibRef(&ref));
  EXPECT_NE(std::string::npos, EngineRoot::Log().find("GDE Version is"));
  EXPECT_EQ(DLE_SUCCESS, freeDownloadLibRef(&ref));
}

TEST(DownloadEngineTest, RecordsStartWithTheirDefaults) {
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
  const auto at = [&bytes](size_t offset, auto value) {
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };
  EXPECT_EQ(56u, sizeof record);
  EXPECT_EQ(-8, at(0, int32_t{}));
  EXPECT_EQ(407, at(8, int64_t{}));
  EXPECT_STREQ("proxy", at(16, static_cast<const char*>(nullptr)));
  EXPECT_EQ(5u, at(24, uint64_t{}));
  EXPECT_EQ(12u, at(40, uint64_t{}));
  EXPECT_EQ(0u, at(48, uint8_t{}));
  EXPECT_EQ(5, at(52, int32_t{}));
}

TEST(DownloadEngineTest, InterceptRecordsHaveTheirFixedLayouts) {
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
