#pragma once

#include <cstdint>

// The client's callback interface. A client registers one object per
// intercept type; several objects registered for one type are called in the
// order of registration, and an answer of -5 stops the later ones for that
// event. The engine looks at the answer only for SEGMENT_VALIDATE and
// SEGMENT_WRITTEN, where anything but 0 rejects the segment; with no object
// registered the answer is 0. Called on the engine's threads, one event at a
// time per download; an object must not register intercepts from inside.
class IDleIntercept {
 public:
  enum InterceptType : int32_t {
    ETAG_VALUE = 1,          // text "The value of ETAG for the file is " + ETag, no terminator
    SEGMENT_VALIDATE = 2,    // DleSegmentRecord
    SEGMENT_WRITTEN = 3,     // DleSegmentRecord
    DOWNLOAD_COMPLETE = 4,   // text: target folder joined with the file name, no terminator
    DOWNLOAD_STARTED = 6,    // no data, size 0
    ERROR_REPORT = 7,        // DleErrorRecord
    PROGRESS = 8,            // DleStatusRecord
    QUEUE_STATISTICS = 9,    // DleQueueStatistics
    THREAD_STATISTICS = 10,  // DleThreadStatistics
    THREAD_CONTROLLER = 11,  // DleThreadControllerRecord
  };

  virtual ~IDleIntercept() = default;
  // `data` is valid only during the call.
  virtual int32_t execute(InterceptType type, const void* data, unsigned size) = 0;
};

// The data of the intercepts that carry records: plain fixed-layout structs,
// passed with their sizes.

// SEGMENT_VALIDATE and SEGMENT_WRITTEN: one segment in memory.
struct DleSegmentRecord {
  uint64_t size;         // bytes in the segment
  uint64_t index;        // the segment's index in the file
  const uint8_t* bytes;  // the segment's bytes
};
static_assert(sizeof(DleSegmentRecord) == 24, "the segment record is 24 bytes");

// PROGRESS, and the handle's getStatus.
struct DleStatusRecord {
  uint64_t bytesCompleted;
  uint32_t reserved;  // always 0
  uint32_t status;    // a DleStatusWord
};
static_assert(sizeof(DleStatusRecord) == 16, "the status record is 16 bytes");

// ERROR_REPORT: the fields of a DleErrorInfo, the message as a view that is
// valid during the call.
struct DleErrorRecord {
  int32_t errorType;  // a DleErrorType
  int32_t reserved;   // always 0
  int64_t extendedErrorCode;
  const char* message;  // NUL-terminated
  uint64_t messageLength;
  uint64_t reserved2;  // always 0
  uint64_t waitSeconds;
  uint8_t retryable;  // 1 or 0
  uint8_t padding[3];
  int32_t retryDecision;  // a DleRetryDecision
};
static_assert(sizeof(DleErrorRecord) == 56, "the error record is 56 bytes");

// QUEUE_STATISTICS.
struct DleQueueStatistics {
  uint32_t queuedSerializationJobs;
  uint32_t activeDownloaderThreads;
  uint32_t queuedDownloadJobs;
};
static_assert(sizeof(DleQueueStatistics) == 12, "the queue statistics are 12 bytes");

// THREAD_STATISTICS: one downloader thread.
struct DleThreadStatistics {
  uint32_t threadIndex;
  uint32_t threadState;
  uint64_t bytes;  // downloaded by that thread
};
static_assert(sizeof(DleThreadStatistics) == 16, "the thread statistics are 16 bytes");

// THREAD_CONTROLLER: the adaptive thread controller's data; the names are
// NUL-terminated texts.
struct DleThreadControllerRecord {
  uint64_t currentAverage;
  uint64_t previousAverage;
  uint64_t variance;
  char previousState[24];
  char decisionMarker[24];
  char backlog[24];
  uint8_t valid;  // 1 or 0
  uint8_t padding[7];
  char divergence[24];
};
static_assert(sizeof(DleThreadControllerRecord) == 128, "the controller record is 128 bytes");
