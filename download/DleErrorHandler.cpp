/*
 * Classifies download failure events into a client-facing error type, a retryable flag and a retry
 * decision, and keeps the result in one working record that copyError hands out. classify bumps a
 * per-kind counter, then either decides directly or passes the counted kinds to retryWithin,
 * backOff or segmentInvalid, whose limits are the constants below. noteDataReached (on progress)
 * and resetCounters (on each start) clear those counters, so the owner must call them between
 * classifications for a limit to mean attempts without progress. The static helpers fill the same
 * record type from file-system codes and disk space without touching any counter.
 */
#include "download/DleErrorHandler.h"

#include <cerrno>
#include <ctime>
#include <random>

#include "download/DLEFileUtils.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// Kinds whose counters data that gets further clears, in the order they are
// cleared.
constexpr int32_t kIntermittentKinds[] = {DLE_KIND_TIMEOUT, DLE_KIND_UNPARSABLE_RESPONSE,
                                          DLE_KIND_SERVER_BUSY, DLE_KIND_CONNECTION_ERROR};
// The thirteenth intermittent error in a row pauses the download.
constexpr uint64_t kIntermittentLimit = 13;
// The third back-off in a row pauses the download.
constexpr uint64_t kBackOffLimit = 3;
// The eleventh failed validation of one segment is fatal.
constexpr uint64_t kSegmentValidationLimit = 11;

// The file layer's codes: fileSystemError maps the first to disk full, while the second falls into
// its default branch.
constexpr int64_t kNoRoomCode = 10020;
constexpr int64_t kOtherFileFailureCode = 10030;

}  // namespace

// Every field but errorType is reset first, and each branch below sets errorType, so nothing
// carries over from the previous event.
int32_t DleErrorHandler::classify(const DleErrorEvent& event) {
  info_.extendedErrorCode = event.code;
  info_.message = event.message;
  info_.retryable = true;
  info_.retryDecision = DLE_PAUSE_AND_REPORT;
  info_.waitSeconds = 0;
  // Pre-incremented, so the first event of a kind sees 1; kinds that no branch counts still leave
  // an entry, which resetCounters clears.
  const uint64_t count = ++counters_[event.kind];

  // Sets the three fields a plain branch decides and returns the decision, so the case can return
  // in one expression.
  auto set = [this](int32_t type, int32_t decision, bool retryable) {
    info_.errorType = type;
    info_.retryDecision = decision;
    info_.retryable = retryable;
    return decision;
  };
  switch (event.kind) {
    case DLE_KIND_NONE:
      return set(ERROR_NONE, DLE_NO_ERROR, true);
    case DLE_KIND_FILE_SYSTEM:
      // fileSystemError replaces the event's message with its own text and an empty path; code
      // 10030 or an unlisted errno comes back not retryable.
      fileSystemError(event.code, info_, "");
      return info_.retryDecision;
    case DLE_KIND_WRITE_PERMISSION:
      return set(ERROR_WRITE_PERMISSION, DLE_PAUSE_AND_REPORT, true);
    case DLE_KIND_DISK_FULL:
      return set(ERROR_OUTPUT_DISK_FULL, DLE_PAUSE_AND_REPORT, true);
    case DLE_KIND_NOT_FOUND:
      return set(ERROR_HTTP_INVALID_URL, DLE_FATAL, false);
    // Kind 7 keeps its count on overshoot and is not in kIntermittentKinds, so after the
    // thirteenth occurrence every later one pauses until resetCounters.
    case DLE_KIND_SERVER_UNREACHABLE:
      info_.errorType = ERROR_NETWORK_UNAVAILABLE;
      return retryWithin(event.kind, count, kIntermittentLimit, false,
                         "ERROR_HTTP_SERVER_UNREACHABLE");
    case DLE_KIND_CONNECTION_ERROR:
      info_.errorType = ERROR_SERVER_UNRESPONSIVE;
      return retryWithin(event.kind, count, kIntermittentLimit, true, "ERROR_HTTP_CONNECTION_ERR");
    case DLE_KIND_TIMEOUT:
      info_.errorType = ERROR_SERVER_UNRESPONSIVE;
      return retryWithin(event.kind, count, kIntermittentLimit, true, "http_timeout_error");
    case DLE_KIND_AUTHENTICATION:
      GDELogger::get().info("%s", "Setting Fatal error for status code 401");
      return set(ERROR_CLIENT_AUTHENTICATION_REQUIRED, DLE_FATAL, false);
    case DLE_KIND_PROXY_AUTHENTICATION:
      return set(ERROR_PROXY_AUTHENTICATION_REQUIRED, DLE_PAUSE_AND_REPORT, true);
    case DLE_KIND_SERVER_BUSY:
    case DLE_KIND_UNPARSABLE_RESPONSE:
      info_.errorType = ERROR_HTTP_FAILURE;
      return retryWithin(event.kind, count, kIntermittentLimit, true, "ERROR_HTTP_INTERMITTENT");
    case DLE_KIND_BACK_OFF:
      info_.errorType = ERROR_HTTP_FAILURE;
      return backOff(event, count);
    case DLE_KIND_DEAD_CONNECTIONS:
      return set(ERROR_SERVER_UNRESPONSIVE, DLE_PAUSE_AND_REPORT, true);
    case DLE_KIND_SEGMENT_INVALID:
      info_.errorType = ERROR_DOWNLOAD_FILE_INVALID;
      // retryable stays true from the reset above even when segmentInvalid decides fatal.
      return segmentInvalid(event);
    default:
      // 4 fatal, 5 not retried, 15 redirection loop, 17 other HTTP-domain
      // error, 19 and above.
      return set(ERROR_HTTP_FAILURE, DLE_FATAL, false);
  }
}

// With limit 13, counts 1 to 12 retry and 13 pauses; with `reset` the counter returns to 0 so the
// next one retries again, without it each later count is larger and pauses.
int32_t DleErrorHandler::retryWithin(int32_t kind, uint64_t count, uint64_t limit, bool reset,
                                     const char* name) {
  if (count < limit) {
    info_.retryDecision = DLE_RETRY_NOW;
    return DLE_RETRY_NOW;
  }
  if (reset) {
    counters_[kind] = 0;
    GDELogger::get().info("Retry count overshoot for %s - %llu", name,
                          static_cast<unsigned long long>(count));
  } else {
    GDELogger::get().error("", "Retry count overshoot for %s - %llu", name,
                           static_cast<unsigned long long>(count));
  }
  info_.retryDecision = DLE_PAUSE_AND_REPORT;
  return DLE_PAUSE_AND_REPORT;
}

// Counts 1 and 2 wait, the third zeroes the counter and pauses, so a fourth waits 10 to 14 seconds
// again; no data-progress call clears this kind.
int32_t DleErrorHandler::backOff(const DleErrorEvent& event, uint64_t count) {
  if (count >= kBackOffLimit) {
    counters_[event.kind] = 0;
    GDELogger::get().info("Retry count overshoot for http_backoff_error - %llu",
                          static_cast<unsigned long long>(count));
    info_.retryDecision = DLE_PAUSE_AND_REPORT;
    return DLE_PAUSE_AND_REPORT;
  }
  // 10 to 14 seconds the first time, 30 to 39 the second, so that clients
  // turned away together do not come back together.
  std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
  // Only counts 1 and 2 get here, so the second branch is the second back-off.
  const uint64_t wait = count == 1 ? random() % 5 + 10 : random() % 10 + 30;
  // The larger of Retry-After and the random wait: a Retry-After of 50 gives 50, one of 5 gives
  // the random value.
  info_.waitSeconds = event.retryAfterSeconds > wait ? event.retryAfterSeconds : wait;
  GDELogger::get().info("Retrying in http_backoff_error. Retry Count- %llu, Retry Val- %llu",
                        static_cast<unsigned long long>(count),
                        static_cast<unsigned long long>(info_.waitSeconds));
  info_.retryDecision = DLE_WAIT_AND_RETRY;
  return DLE_WAIT_AND_RETRY;
}

// Counted per segment index, apart from the per-kind counter classify also bumped: attempts 1 to
// 10 retry, the eleventh is fatal and zeroes only that segment's count.
int32_t DleErrorHandler::segmentInvalid(const DleErrorEvent& event) {
  uint64_t& count = segmentCounters_[event.segmentIndex];
  ++count;
  if (count < kSegmentValidationLimit) {
    info_.retryDecision = DLE_RETRY_NOW;
    return DLE_RETRY_NOW;
  }
  GDELogger::get().info("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - %llu",
                        static_cast<unsigned long long>(count));
  count = 0;
  info_.retryDecision = DLE_FATAL;
  return DLE_FATAL;
}

// Clearing furthest_ too means data after a new start counts as progress from 0 again.
void DleErrorHandler::resetCounters() {
  counters_.clear();
  segmentCounters_.clear();
  furthest_.clear();
}

// Erasing suffices because classify's operator[] recreates a counter at 0; unreachable-server,
// back-off and segment counts survive.
void DleErrorHandler::resetIntermittentCounters() {
  for (const int32_t kind : kIntermittentKinds) {
    const auto found = counters_.find(kind);
    if (found == counters_.end()) continue;
    GDELogger::get().info("resetting intermitent error %d from to %llu to 0", kind,
                          static_cast<unsigned long long>(found->second));
    counters_.erase(found);
  }
}

// A new segment starts at 0, so any nonzero amount is progress; equal or less changes nothing.
// After 1000, a refetch reporting 1 then 999 keeps the counters, while 1001 clears them.
void DleErrorHandler::noteDataReached(uint64_t segment, uint64_t reached) {
  uint64_t& furthest = furthest_[segment];
  if (reached <= furthest) return;
  furthest = reached;
  resetIntermittentCounters();
}

// Every outcome pauses and reports; codes outside the listed ones, 10030 included, get a message
// without the path and are not retryable.
void DleErrorHandler::fileSystemError(int64_t code, DleErrorInfo& out, const std::string& path) {
  out.extendedErrorCode = code;
  out.retryDecision = DLE_PAUSE_AND_REPORT;
  out.retryable = true;
  switch (code) {
    case EACCES:
    case EPERM:
      out.errorType = ERROR_WRITE_PERMISSION;
      out.message =
          "Access is denied to read or write the file (or directory) at the given location: " +
          path;
      return;
    // A path that cannot be used as it is: a read-only volume, a link or a
    // file where a folder belongs, a name too long.
    case EROFS:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
      out.errorType = ERROR_BAD_PATH_NAME;
      out.message =
          "The path used is invalid or unavailable and hence operation is not permitted at this "
          "path:" +
          path;
      return;
    case kNoRoomCode:
    case ENOSPC:
    case EDQUOT:
      out.errorType = ERROR_OUTPUT_DISK_FULL;
      out.message = "The disk is full to create file at:" + path;
      return;
    default:
      out.errorType = ERROR_FILE_HANDLING;
      out.retryable = false;
      out.message = "There is some error in handling the file system.";
  }
}

// Redirect loops and other HTTP kinds are fatal in classify but are not in this set.
bool DleErrorHandler::isUnrecoverableKind(int32_t kind) {
  return kind == DLE_KIND_FATAL || kind == DLE_KIND_HTTP_FAILURE || kind == DLE_KIND_NOT_FOUND ||
         kind == DLE_KIND_AUTHENTICATION;
}

int64_t DleErrorHandler::checkDiskSpace(const std::string& path, uint64_t bytes) {
  if (DLEFileUtils::isDiskSpaceAvailable(path, bytes)) {
    GDELogger::get().trace("%s", "some exception has come");
    return kOtherFileFailureCode;
  }
  return kNoRoomCode;
}
