#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "download/DleErrorEvent.h"
#include "download/DleErrorInfo.h"

// Turns a DleErrorEvent into a DleErrorInfo: the client-facing error type,
// whether the client may retry, and the engine's retry decision. Counts each
// kind of error (and validation failures per segment) so that intermittent
// errors are retried a bounded number of times: twelve retries, and the
// thirteenth occurrence without the download getting further in between
// pauses the download.
// Not locked: the owner serialises its use.
class DleErrorHandler {
 public:
  // The decision (a DleRetryDecision); the result stays in the working info.
  int32_t classify(const DleErrorEvent& event);
  void copyError(DleErrorInfo& out) const { out = info_; }
  // Clears every counter, and how far each segment got (each start of a
  // download).
  void resetCounters();
  // Forgets the counters of the intermittent kinds (time-out, unparsable
  // response, server busy, connection error).
  void resetIntermittentCounters();
  // Data of segment `segment` reached `reached` bytes from the segment's
  // first byte (a single stream is segment 0 from the body's first byte).
  // Only data that takes the segment further than it got since
  // resetCounters forgets the intermittent counters: a retry fetches its
  // segment again from the first byte, so a server that cuts every answer
  // at the same place would otherwise be retried for ever.
  void noteDataReached(uint64_t segment, uint64_t reached);

  // The info for a failed file-system operation on `path` whose `code` is
  // an errno or the file layer's 10020 (no room): no permission, an
  // unusable path and no room are told apart and may be retried.
  static void fileSystemError(int64_t code, DleErrorInfo& out, const std::string& path);
  // Kinds a download job does not retry by itself.
  static bool isUnrecoverableKind(int32_t kind);
  // The file layer's code for a failed operation on `path` that needed
  // `bytes`: 10030 (some other failure) when the volume and the user's quota
  // have room for them, else 10020 (no room).
  static int64_t checkDiskSpace(const std::string& path, uint64_t bytes);

 private:
  // Decision for a counted kind: retry while the count is below `limit`,
  // else pause; `reset` forgets the count when it overshoots.
  int32_t retryWithin(int32_t kind, uint64_t count, uint64_t limit, bool reset, const char* name);
  int32_t backOff(const DleErrorEvent& event, uint64_t count);
  int32_t segmentInvalid(const DleErrorEvent& event);

  DleErrorInfo info_;                             // the result of the last classification
  std::map<int32_t, uint64_t> counters_;          // by kind
  std::map<uint64_t, uint64_t> segmentCounters_;  // by segment index
  std::map<uint64_t, uint64_t> furthest_;         // bytes reached, by segment index
};
