#pragma once

#include <cstdint>

#include "download/BaseJob.h"

class DownloadGlobalData;
class Segment;

// Writes one run of a segment's buffer to the part file, records the
// segment's stored bytes in the meta file and, for the last run, lets the
// client check the written segment: accepted, the segment is counted
// complete and freed; rejected, it is queued to download again. Runs on the
// download's one serializer thread. While it lives it holds the segment (its
// buffer is not written again from the first byte) and counts among the
// download's live serialization jobs.
class FileSerializerJob : public BaseJob {
 public:
  explicit FileSerializerJob(uint32_t jobId) : BaseJob(jobId) {}
  ~FileSerializerJob() override;

  // The run: `length` bytes at `offsetInSegment` of the segment's buffer go
  // to `fileOffset` of the part file. False (logged) without a download or
  // segment.
  [[nodiscard]] bool initialize(DownloadGlobalData* data, Segment* segment,
                                uint32_t offsetInSegment, uint32_t length, uint64_t fileOffset,
                                bool lastChunk);
  uint32_t execute(uint32_t threadIndex) override;
  bool forceTerminate() override { return true; }
  bool reset() override { return true; }

 private:
  void releaseSegment();
  void writtenSegmentChecked();

  DownloadGlobalData* data_ = nullptr;
  Segment* segment_ = nullptr;  // held while the job lives; belongs to the SegmentPool
  bool initialised_ = false;
  uint32_t offsetInSegment_ = 0;
  uint32_t length_ = 0;
  uint64_t fileOffset_ = 0;
  bool lastChunk_ = true;
};
