#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "download/BaseJob.h"
#include "download/DleErrorEvent.h"
#include "download/HttpCommunicator.h"

class DownloadGlobalData;
class Segment;

// Fetches one segment of a download into its buffer over HTTP and hands the
// bytes to serialization jobs: runs of 256 KiB and more while they arrive,
// or (Corvid mode) the whole segment once complete. A segment planned with
// no length, or a single-stream download, is fetched as the whole file in
// buffers of the segment size. Runs on one downloader thread at a time;
// forceTerminate may come from any thread.
class DownloadJob : public BaseJob {
 public:
  explicit DownloadJob(uint32_t jobId);
  ~DownloadJob() override;

  // `bytesDone` of the segment are already in its buffer (a resumed
  // segment). False (logged) without a download or segment.
  [[nodiscard]] bool initialize(DownloadGlobalData* data, Segment* segment, uint64_t bytesDone);
  uint32_t execute(uint32_t threadIndex) override;
  // Stops the job and cancels its transfer, waking a blocked read. True.
  bool forceTerminate() override;
  // The segment starts again from its first byte. True.
  bool reset() override;

 private:
  bool downloadAllPendingBytesForOneSegment();
  bool downloadAllPendingBytesForWholeFile();
  // One read step into `into`; false with the error event raised (unless
  // the job was stopped or paused meanwhile).
  int readStep(uint8_t* into, uint64_t& bytesRead, uint64_t size);
  bool responseIsTheFileWeStarted();
  bool validateSegment(Segment& segment);
  bool serialize(Segment& segment, uint64_t offset, uint64_t length, uint64_t fileOffset,
                 bool lastChunk);
  // Waits while the job runs until `done` says so; false when the job was
  // paused or stopped meanwhile.
  template <typename Done>
  bool waitWhileRunning(Done done);
  void raise(const DleErrorEvent& event);
  void pace();

  std::atomic<bool> forced_{false};
  uint32_t threadIndex_ = 0;
  DownloadGlobalData* data_ = nullptr;
  Segment* segment_ = nullptr;  // belongs to the download's SegmentPool
  uint64_t done_ = 0;
  std::unique_ptr<DLEHTTPCommunicator::HttpCommunicator> http_;
  uint64_t pending_ = 0;                // received, not yet handed to a serialization job
  uint64_t serializedOffset_ = 0;       // where the next serialization job starts in the segment
  int32_t raisedKind_ = DLE_KIND_NONE;  // of the error this run raised
  bool responseChecked_ = false;        // this request's ETag was compared
};
