/*
 * Each job writes its run of a segment buffer through the download's output FileHandler and, when
 * the download keeps a meta file, records how far into the segment the data is stored. A failed
 * write is reported and returned as kRetry with the segment still held; the last run also asks the
 * SEGMENT_WRITTEN intercept whether the segment is accepted. initialize must run first: its
 * addWriter and serializationBorn are matched by removeWriter and serializationGone in the
 * destructor.
 */
#include "download/FileSerializerJob.h"

#include <chrono>
#include <thread>

#include "download/DownloadGlobalData.h"
#include "download/GDELogger.h"
#include "download/IDleIntercept.h"
#include "download/Segment.h"
#include "foundation/logging/KivoLogger.h"

namespace {

constexpr int64_t kValidationFailedCode = 417;
// A write that failed is tried again by the serializer at once; this pause
// keeps a failing disk from being hammered until the monitor pauses the
// download.
constexpr auto kFailedWritePause = std::chrono::milliseconds(100);

}  // namespace

FileSerializerJob::~FileSerializerJob() {
  // A job never initialised took no writer or serialization count, so it has nothing to release.
  if (!initialised_) return;
  releaseSegment();
  data_->serializationGone();
}

void FileSerializerJob::releaseSegment() {
  if (segment_ == nullptr) return;
  segment_->removeWriter();
  segment_ = nullptr;
}

bool FileSerializerJob::initialize(DownloadGlobalData* data, Segment* segment,
                                   uint32_t offsetInSegment, uint32_t length, uint64_t fileOffset,
                                   bool lastChunk) {
  // A second initialize is refused so the writer and serialization counts are taken once.
  if (data == nullptr || segment == nullptr || initialised_) {
    GDELogger::get().error("", "%s", "DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  segment_ = segment;
  offsetInSegment_ = offsetInSegment;
  length_ = length;
  fileOffset_ = fileOffset;
  lastChunk_ = lastChunk;
  segment_->addWriter();
  data_->serializationBorn();
  initialised_ = true;
  return true;
}

uint32_t FileSerializerJob::execute(uint32_t) {
  if (!initialised_ || segment_ == nullptr) return kRetry;
  setState(kRunning);
  if (!data_->output().writeAt(fileOffset_, segment_->buffer() + offsetInSegment_, length_)) {
    data_->reportError(data_->output().getLastError());
    GDELogger::get().error("", "the fileS job (%u) failed to execute ", jobId());
    std::this_thread::sleep_for(kFailedWritePause);
    return kRetry;
  }
  if (data_->keepsMetaFile())
    (void)data_->meta().writeSegmentSlot(segment_->index(), uint64_t{offsetInSegment_} + length_);
  if (lastChunk_) writtenSegmentChecked();
  setState(kFinished);
  return kDone;
}

void FileSerializerJob::writtenSegmentChecked() {
  Segment& segment = *segment_;
  const DleSegmentRecord record{segment.length(), segment.index(), segment.buffer()};
  // A non-zero answer from the client means the written segment was rejected.
  if (data_->callIntercept(IDleIntercept::SEGMENT_WRITTEN, &record, sizeof record) != 0) {
    DleErrorEvent event;
    event.kind = DLE_KIND_SEGMENT_INVALID;
    event.code = kValidationFailedCode;
    event.segmentIndex = segment.index();
    data_->reportError(event);
    GDELogger::get().error("", "failed to validate the segment (%llu)",
                           static_cast<unsigned long long>(segment.index()));
    segment.release();
    // The new job takes this segment's place among the outstanding jobs.
    if (!data_->createAndAddDownloadingJob(&segment, 0, true))
      GDELogger::get().error("", "%s", "failed to create a new downloading job. Fatal Error");
    // The segment's slot goes back to 0 so a resumed download does not treat the rejected data as
    // stored.
    if (data_->keepsMetaFile()) (void)data_->meta().writeSegmentSlot(segment.index(), 0);
    return;
  }
  // Index and length are read before releaseSegment and freeSegmentInPool give the segment back.
  const uint64_t index = segment.index();
  data_->addBytesCompleted(segment.length());
  releaseSegment();
  (void)data_->segments().freeSegmentInPool(index);
  data_->addOutstandingJobs(-1);
}
