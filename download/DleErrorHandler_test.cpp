/*
 * Exercises DleErrorHandler through its public calls: each kind's type, decision and retryable
 * flag, the thirteen-step bound on intermittent kinds and what clears it, the growing back-off
 * waits, per-segment validation limits, the file-system code mapping and the disk-space codes.
 * Most table tests build a fresh handler per row, so every classification starts at count 1. The
 * others feed one handler a sequence of events and progress reports and check the decision at each
 * step.
 */
#include "download/DleErrorHandler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download/testing/EngineRoot.h"

namespace {

using testing_support::EngineRoot;

// Fills every field with a fixed message; Retry-After and segment default to 0, so only the
// back-off and segment tests set them.
DleErrorEvent EventOf(int32_t kind, int64_t code = 0, uint64_t retryAfter = 0,
                      uint64_t segment = 0) {
  DleErrorEvent event;
  event.kind = kind;
  event.code = code;
  event.retryAfterSeconds = retryAfter;
  event.message = "text";
  event.segmentIndex = segment;
  return event;
}

TEST(DleErrorHandlerTest, EachKindHasItsTypeDecisionAndRetryableFlag) {
  EngineRoot root;
  struct Case {
    const char* name;
    int32_t kind;
    int64_t code;
    int32_t type;
    int32_t decision;
    bool retryable;
  };
  // Each row gets a fresh handler, so every counted kind is seen once at count 1 and retries. Kind
  // 42 lands in classify's default branch, and 10030 reaches fileSystemError's default branch,
  // which makes it not retryable.
  const Case cases[] = {
      {"no error", DLE_KIND_NONE, 0, ERROR_NONE, DLE_NO_ERROR, true},
      {"file system, no room", DLE_KIND_FILE_SYSTEM, 10020, ERROR_OUTPUT_DISK_FULL,
       DLE_PAUSE_AND_REPORT, true},
      {"file system, other", DLE_KIND_FILE_SYSTEM, 10030, ERROR_FILE_HANDLING, DLE_PAUSE_AND_REPORT,
       false},
      {"write permission", DLE_KIND_WRITE_PERMISSION, 0, ERROR_WRITE_PERMISSION,
       DLE_PAUSE_AND_REPORT, true},
      {"disk full", DLE_KIND_DISK_FULL, 0, ERROR_OUTPUT_DISK_FULL, DLE_PAUSE_AND_REPORT, true},
      {"fatal", DLE_KIND_FATAL, 0, ERROR_HTTP_FAILURE, DLE_FATAL, false},
      {"not retried", DLE_KIND_HTTP_FAILURE, 500, ERROR_HTTP_FAILURE, DLE_FATAL, false},
      {"not found", DLE_KIND_NOT_FOUND, 404, ERROR_HTTP_INVALID_URL, DLE_FATAL, false},
      {"unreachable", DLE_KIND_SERVER_UNREACHABLE, 0, ERROR_NETWORK_UNAVAILABLE, DLE_RETRY_NOW,
       true},
      {"connection", DLE_KIND_CONNECTION_ERROR, 0, ERROR_SERVER_UNRESPONSIVE, DLE_RETRY_NOW, true},
      {"time-out", DLE_KIND_TIMEOUT, 0, ERROR_SERVER_UNRESPONSIVE, DLE_RETRY_NOW, true},
      {"401", DLE_KIND_AUTHENTICATION, 401, ERROR_CLIENT_AUTHENTICATION_REQUIRED, DLE_FATAL, false},
      {"407", DLE_KIND_PROXY_AUTHENTICATION, 407, ERROR_PROXY_AUTHENTICATION_REQUIRED,
       DLE_PAUSE_AND_REPORT, true},
      {"busy", DLE_KIND_SERVER_BUSY, 503, ERROR_HTTP_FAILURE, DLE_RETRY_NOW, true},
      {"back-off", DLE_KIND_BACK_OFF, 429, ERROR_HTTP_FAILURE, DLE_WAIT_AND_RETRY, true},
      {"unparsable", DLE_KIND_UNPARSABLE_RESPONSE, 0, ERROR_HTTP_FAILURE, DLE_RETRY_NOW, true},
      {"redirect loop", DLE_KIND_REDIRECT_LOOP, 0, ERROR_HTTP_FAILURE, DLE_FATAL, false},
      {"dead connections", DLE_KIND_DEAD_CONNECTIONS, 503, ERROR_SERVER_UNRESPONSIVE,
       DLE_PAUSE_AND_REPORT, true},
      {"other HTTP", DLE_KIND_OTHER_HTTP, 0, ERROR_HTTP_FAILURE, DLE_FATAL, false},
      {"segment", DLE_KIND_SEGMENT_INVALID, 417, ERROR_DOWNLOAD_FILE_INVALID, DLE_RETRY_NOW, true},
      {"not initialised", DLE_KIND_HTTP_NOT_INITIALIZED, 0, ERROR_HTTP_FAILURE, DLE_FATAL, false},
      {"unknown kind", 42, 0, ERROR_HTTP_FAILURE, DLE_FATAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DleErrorHandler handler;
    EXPECT_EQ(c.decision, handler.classify(EventOf(c.kind, c.code)));
    DleErrorInfo info;
    handler.copyError(info);
    EXPECT_EQ(c.type, info.errorType);
    EXPECT_EQ(c.decision, info.retryDecision);
    EXPECT_EQ(c.retryable, info.retryable);
    // The event's code is carried through for every kind, the file-system rows included.
    EXPECT_EQ(c.code, info.extendedErrorCode);
  }
}

TEST(DleErrorHandlerTest, AnIntermittentKindIsRetriedTwelveTimesThenPausesAndStartsAgain) {
  EngineRoot root;
  for (const int32_t kind : {DLE_KIND_CONNECTION_ERROR, DLE_KIND_TIMEOUT, DLE_KIND_SERVER_BUSY,
                             DLE_KIND_UNPARSABLE_RESPONSE}) {
    SCOPED_TRACE(kind);
    DleErrorHandler handler;
    // Counts 1 to 12 retry; the thirteenth pauses and zeroes the counter, so the fourteenth is
    // count 1 and retries.
    for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(kind)));
    EXPECT_EQ(DLE_PAUSE_AND_REPORT, handler.classify(EventOf(kind)));
    EXPECT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(kind)));  // the counter started again
  }
}

TEST(DleErrorHandlerTest, AnUnreachableServerKeepsItsCountUntilTheNextStart) {
  EngineRoot root;
  DleErrorHandler handler;
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(7)));
  EXPECT_EQ(DLE_PAUSE_AND_REPORT, handler.classify(EventOf(7)));
  // Kind 7 is not one of the intermittent kinds, so its count stays at 13 and the next event,
  // count 14, still pauses.
  handler.resetIntermittentCounters();  // data arrived: not an intermittent kind
  EXPECT_EQ(DLE_PAUSE_AND_REPORT, handler.classify(EventOf(7)));
  handler.resetCounters();  // the next start
  // resetCounters emptied every map, so this is count 1 again.
  EXPECT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(7)));
}

TEST(DleErrorHandlerTest, ArrivingDataForgetsTheIntermittentCounters) {
  EngineRoot root;
  DleErrorHandler handler;
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(8)));
  // Clearing after twelve errors restarts the count: the next twelve are 1 to 12 again, and only
  // the thirteenth after the clear pauses.
  handler.resetIntermittentCounters();
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(8)));
  EXPECT_EQ(DLE_PAUSE_AND_REPORT, handler.classify(EventOf(8)));
}

// Twelve connection errors, with data of segments (index, bytes from the
// segment's first byte) before them and after them: the thirteenth error
// retries only when the data after took a segment further than it had got.
TEST(DleErrorHandlerTest, OnlyDataThatGetsASegmentFurtherForgetsTheIntermittentCounters) {
  EngineRoot root;
  using Reached = std::vector<std::pair<uint64_t, uint64_t>>;
  struct Case {
    const char* name;
    Reached before;
    bool newStart;  // between the data before and the errors
    Reached after;
    int32_t thirteenth;
  };
  // Traced against the furthest marks: "fetched again" reports 1 and 999, neither beyond 1000;
  // "another segment" starts segment 3 at 0, so 10 is progress; "as far as it got" passes neither
  // 10 nor 1000; the new start empties the marks, so 1000 counts as progress again.
  const Case cases[] = {
      {"no data", {}, false, {}, DLE_PAUSE_AND_REPORT},
      {"a segment's first data", {}, false, {{0, 1000}}, DLE_RETRY_NOW},
      {"the same place again", {{0, 1000}}, false, {{0, 1000}}, DLE_PAUSE_AND_REPORT},
      {"fetched again from the first byte",
       {{0, 1000}},
       false,
       {{0, 1}, {0, 999}},
       DLE_PAUSE_AND_REPORT},
      {"one byte further", {{0, 1000}}, false, {{0, 1001}}, DLE_RETRY_NOW},
      {"another segment", {{0, 1000}}, false, {{3, 10}}, DLE_RETRY_NOW},
      {"another segment, as far as it got",
       {{0, 1000}, {3, 10}},
       false,
       {{3, 10}, {0, 5}},
       DLE_PAUSE_AND_REPORT},
      {"the same place after a new start", {{0, 1000}}, true, {{0, 1000}}, DLE_RETRY_NOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DleErrorHandler handler;
    for (const auto& [segment, reached] : c.before) handler.noteDataReached(segment, reached);
    if (c.newStart) handler.resetCounters();
    // Counts 1 to 12 of kind 8; the data reported after them decides whether the next error sees
    // count 13 or count 1.
    for (int i = 1; i <= 12; ++i) ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(8)));
    for (const auto& [segment, reached] : c.after) handler.noteDataReached(segment, reached);
    EXPECT_EQ(c.thirteenth, handler.classify(EventOf(8)));
  }
}

TEST(DleErrorHandlerTest, BackOffWaitsGrowAndTheThirdPauses) {
  EngineRoot root;
  struct Case {
    const char* name;
    uint64_t retryAfter;
    uint64_t firstLow, firstHigh;
  };
  const Case cases[] = {
      {"no Retry-After", 0, 10, 14},
      {"Retry-After below the wait", 5, 10, 14},
      {"Retry-After above the wait", 50, 50, 50},
  };
  // With Retry-After 50 the first wait is exactly 50 because it beats 10 to 14; the second wait's
  // upper bound is 39, or the Retry-After when that is larger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DleErrorHandler handler;
    DleErrorInfo info;
    ASSERT_EQ(DLE_WAIT_AND_RETRY, handler.classify(EventOf(13, 429, c.retryAfter)));
    handler.copyError(info);
    EXPECT_GE(info.waitSeconds, c.firstLow);
    EXPECT_LE(info.waitSeconds, c.firstHigh);
    ASSERT_EQ(DLE_WAIT_AND_RETRY, handler.classify(EventOf(13, 429, c.retryAfter)));
    handler.copyError(info);
    EXPECT_GE(info.waitSeconds, 30u);
    EXPECT_LE(info.waitSeconds, c.retryAfter > 39 ? c.retryAfter : 39u);
    // The third back-off pauses and zeroes the count, so the fourth is a first wait again.
    EXPECT_EQ(DLE_PAUSE_AND_REPORT, handler.classify(EventOf(13, 429, c.retryAfter)));
    EXPECT_EQ(DLE_WAIT_AND_RETRY, handler.classify(EventOf(13, 429, c.retryAfter)));
  }
}

TEST(DleErrorHandlerTest, ASegmentFailingValidationElevenTimesIsFatalAndSegmentsCountApart) {
  EngineRoot root;
  DleErrorHandler handler;
  // Interleaving segments 3 and 4 shows that their counts stay apart, although both also bump the
  // one per-kind counter for kind 18.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(18, 417, 0, 3)));
    ASSERT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(18, 417, 0, 4)));
  }
  EXPECT_EQ(DLE_FATAL, handler.classify(EventOf(18, 417, 0, 3)));
  DleErrorInfo info;
  handler.copyError(info);
  EXPECT_EQ(ERROR_DOWNLOAD_FILE_INVALID, info.errorType);
  // The fatal decision does not change retryable, which classify's reset left true.
  EXPECT_TRUE(info.retryable);
  EXPECT_EQ(DLE_FATAL, handler.classify(EventOf(18, 417, 0, 4)));
  // Segment 5 has never failed before, so its count is 1.
  EXPECT_EQ(DLE_RETRY_NOW, handler.classify(EventOf(18, 417, 0, 5)));
}

TEST(DleErrorHandlerTest, FileSystemErrorsNameThePath) {
  EngineRoot root;
  struct Case {
    const char* name;
    int64_t code;
    int32_t type;
    bool retryable;
    std::string message;
  };
  const std::string denied =
      "Access is denied to read or write the file (or directory) at the given location: /d/f";
  const std::string badPath =
      "The path used is invalid or unavailable and hence operation is not permitted at this "
      "path:/d/f";
  const std::string full = "The disk is full to create file at:/d/f";
  const std::string other = "There is some error in handling the file system.";
  const Case cases[] = {
      {"access denied", EACCES, ERROR_WRITE_PERMISSION, true, denied},
      {"operation not permitted", EPERM, ERROR_WRITE_PERMISSION, true, denied},
      {"read-only volume", EROFS, ERROR_BAD_PATH_NAME, true, badPath},
      {"a file where a folder belongs", ENOTDIR, ERROR_BAD_PATH_NAME, true, badPath},
      {"a folder where the file belongs", EISDIR, ERROR_BAD_PATH_NAME, true, badPath},
      {"a link refused", ELOOP, ERROR_BAD_PATH_NAME, true, badPath},
      {"a name too long", ENAMETOOLONG, ERROR_BAD_PATH_NAME, true, badPath},
      {"no room by the room rule", 10020, ERROR_OUTPUT_DISK_FULL, true, full},
      {"no space", ENOSPC, ERROR_OUTPUT_DISK_FULL, true, full},
      {"quota exceeded", EDQUOT, ERROR_OUTPUT_DISK_FULL, true, full},
      {"missing", ENOENT, ERROR_FILE_HANDLING, false, other},
      {"input/output error", EIO, ERROR_FILE_HANDLING, false, other},
      {"some other failure with room left", 10030, ERROR_FILE_HANDLING, false, other},
      // Numbers that mean something else on this system than where they
      // came from.
      {"513", 513, ERROR_FILE_HANDLING, false, other},
      {"514", 514, ERROR_FILE_HANDLING, false, other},
  };
  // fileSystemError is static and writes a fresh record each time; every row pauses and reports,
  // and only the path-bearing messages end with /d/f.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DleErrorInfo info;
    DleErrorHandler::fileSystemError(c.code, info, "/d/f");
    EXPECT_EQ(c.type, info.errorType);
    EXPECT_EQ(c.code, info.extendedErrorCode);
    EXPECT_EQ(c.retryable, info.retryable);
    EXPECT_EQ(DLE_PAUSE_AND_REPORT, info.retryDecision);
    EXPECT_EQ(c.message, info.message);
  }
}

TEST(DleErrorHandlerTest, UnrecoverableKindsAreTheFourAJobDoesNotRetry) {
  // Every named kind from 0 to 19 is checked; only 4, 5, 6 and 10 are expected to be
  // unrecoverable.
  for (int32_t kind = 0; kind <= 19; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(kind == 4 || kind == 5 || kind == 6 || kind == 10,
              DleErrorHandler::isUnrecoverableKind(kind));
  }
}

TEST(DleErrorHandlerTest, AFailureWithRoomLeftIsNotADiskFull) {
  EngineRoot root;
  // 0 bytes is expected to fit, which gives 10030, while UINT64_MAX cannot fit and gives 10020.
  EXPECT_EQ(10030, DleErrorHandler::checkDiskSpace(root.File("part"), 0));
  EXPECT_EQ(10020, DleErrorHandler::checkDiskSpace(root.File("part"), UINT64_MAX));
}

}  // namespace
