/*
 * Runs one download job on a downloader thread: it fetches either one byte range of the file (a
 * segment) or, for a single stream, the whole body into a chain of buffers, and hands the received
 * bytes to serialization jobs that write the part file. execute() chooses the path and turns the
 * job state, plus the kind of the last error raised, into a result code. In the segment path reads
 * go into the segment's own buffer, and runs of pending bytes are queued at growing offsets. The
 * whole-file path fills fixed-size buffers one after another. The serializer queue gives
 * back-pressure, and polling loops stop waiting as soon as the job leaves the running state.
 */
#include "download/DownloadJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "download/DleErrorHandler.h"
#include "download/DownloadGlobalData.h"
#include "download/GDELogger.h"
#include "download/IDleIntercept.h"
#include "download/Segment.h"
#include "foundation/logging/KivoLogger.h"

namespace {

using DLEHTTPCommunicator::HttpCommunicator;
using Clock = std::chrono::steady_clock;

// Without the Corvid mode every read waits this long first, which caps what
// one connection takes from the network.
constexpr auto kReadPacing = std::chrono::milliseconds(10);
// Without the Corvid mode received bytes go to the part file in runs of at
// least this many.
constexpr uint64_t kPartialRun = 0x40000;
// Poll interval of waitWhileRunning; waits end at most this long after their condition holds or
// the job leaves kRunning.
constexpr auto kWaitPoll = std::chrono::milliseconds(10);
// Serialization jobs queued beyond this many (two per downloader thread,
// and at least 16) hold back the downloaders, so that received bytes wait
// for a slow disk in the sockets, not in memory.
constexpr int32_t kBacklogPerThread = 2;
constexpr int32_t kSmallestBacklog = 16;
// A single stream that brings no data for this many of the engine's
// seconds has timed out.
constexpr int kWholeFileTimeoutSeconds = 60;
// Error code reported with every segment that fails the intercept's validation.
constexpr int64_t kValidationFailedCode = 417;

// Logged whenever a segment starts below the data's start address; such a segment's bytes are
// never handed to the serializer.
constexpr char kStartAddressMessage[] =
    "segment's (start Download Address) is greater than file part download preference's (start "
    "Download Address that mean data will be written at wrong location.";

// Builds an error event with the given kind, code and message; other fields keep their defaults.
DleErrorEvent Event(int32_t kind, int64_t code, const char* message) {
  DleErrorEvent event;
  event.kind = kind;
  event.code = code;
  event.message = message;
  return event;
}

}  // namespace

// The communicator is built without session or settings; execute() gives it both before each run.
DownloadJob::DownloadJob(uint32_t jobId)
    : BaseJob(jobId), http_(std::make_unique<HttpCommunicator>(nullptr, nullptr)) {}

DownloadJob::~DownloadJob() = default;

// bytesDone is the resume point: both the read position and the first byte not yet handed over
// start there, so a resumed segment neither re-fetches nor re-writes those bytes.
bool DownloadJob::initialize(DownloadGlobalData* data, Segment* segment, uint64_t bytesDone) {
  if (data == nullptr || segment == nullptr) {
    GDELogger::get().error("", "%s", "DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  segment_ = segment;
  done_ = serializedOffset_ = bytesDone;
  pending_ = 0;
  forced_ = false;
  return true;
}

// Records the kind so that execute() can pick the final state from the last error raised during
// the run.
void DownloadJob::raise(const DleErrorEvent& event) {
  raisedKind_ = event.kind;
  data_->reportError(event);
}

void DownloadJob::pace() {
  if (!data_->settings().corvidDownload()) std::this_thread::sleep_for(kReadPacing);
}

// Returns true once done() holds; returns false as soon as the state is no longer kRunning, even
// if done() would soon hold.
template <typename Done>
bool DownloadJob::waitWhileRunning(Done done) {
  while (!done()) {
    if (state() != kRunning) return false;
    std::this_thread::sleep_for(kWaitPoll);
  }
  return true;
}

// Flags that belong to one run are cleared first, so a requeued job does not carry over a forced
// stop, an old error kind or an earlier ETag check.
uint32_t DownloadJob::execute(uint32_t threadIndex) {
  forced_ = false;
  threadIndex_ = threadIndex;
  raisedKind_ = DLE_KIND_NONE;
  responseChecked_ = false;
  if (!beginRun()) return kCancelled;
  kivo::Logger& log = GDELogger::get();
  if (!http_->init(&data_->session(), &data_->settings())) raise(http_->getLastError());
  Segment& segment = *segment_;
  // A length of 0 marks a whole-file segment, so only sized segments can count as already
  // complete.
  if (segment.length() != 0 && done_ >= segment.length()) {
    log.trace("segment (%u)is already downloaded. marking it complete", jobId());
    // The file offset is relative to the start address: a segment at 5000 with start address 1000
    // is written at offset 4000.
    if (segment.start() >= data_->startAddress()) {
      const bool handed =
          serialize(segment, 0, segment.length(), segment.start() - data_->startAddress(), true);
      const uint32_t now = state();
      setState(kStopped);
      if (handed) return kDone;
      // Paused or stopped while the serializer was behind: the segment
      // waits whole for the next run.
      if (now == kPaused) return kRequeue;
      if (now == kStopRequested) return kCancelled;
      log.error("", "%s", "failed to create a serialization job");
    } else {
      setState(kStopped);
      log.trace("%s", kStartAddressMessage);
      log.trace("%s", "failed to create a serialization job");
    }
    // Nothing was handed over, so the segment is dropped and the next run fetches it from its
    // first byte.
    done_ = 0;
    segment.reset();
    http_->closeConnection();
    return kRetry;
  }
  data_->noteJobStart(threadIndex);
  // A single stream is used when the segment has no length or the settings ask for one; either way
  // the whole-file path runs.
  const bool whole = segment.length() == 0 || data_->settings().singleStream;
  const bool completed =
      whole ? downloadAllPendingBytesForWholeFile() : downloadAllPendingBytesForOneSegment();
  data_->noteJobEnd(threadIndex);
  if (completed) {
    setState(kFinished);
    return kDone;
  }
  switch (state()) {
    case kPaused:
      log.trace("the download job (%u) is PAUSED", jobId());
      setState(kStopped);
      http_->closeConnection();
      return kRequeue;
    case kStopRequested:
      setState(kStopped);
      log.info("the download job (%u) is cancelled", jobId());
      http_->closeConnection();
      return kCancelled;
    default:
      break;
  }
  setState(kStopped);
  log.error("", "the download job (%u) failed to execute. The job state is STOPPED_STATE ",
            jobId());
  // Only when the run failed on its own does the last raised kind decide the outcome:
  // unrecoverable kinds set kFailed, back-off kinds wait and requeue, and anything else is
  // retried.
  if (DleErrorHandler::isUnrecoverableKind(raisedKind_)) {
    setState(kFailed);
    log.error("", "the download job (%u) failed to execute. The job state is ERROR_STATE ",
              jobId());
  } else if (raisedKind_ == DLE_KIND_BACK_OFF) {
    setState(kBackOffWaiting);
    log.error("", "the download job (%u) failed to execute. The job state is PAUSED_STATE ",
              jobId());
    http_->closeConnection();
    return kRequeue;
  }
  http_->closeConnection();
  return kRetry;
}

// Received bytes are counted and the thread is marked active before the status is checked, so
// bytes that arrive with a failing read are still counted.
int DownloadJob::readStep(uint8_t* into, uint64_t& bytesRead, uint64_t size) {
  const int status = http_->downloadRemainingData(into, bytesRead, size);
  if (bytesRead > 0) {
    data_->noteThreadActivity(threadIndex_);
    data_->addBytesReceived(bytesRead);
  }
  if (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE ||
      status == HttpCommunicator::READ_COMPLETE)
    return status;
  // A failure after forceTerminate() or during a pause comes from closing the connection, so it is
  // not reported as an error.
  if (!forced_ && state() != kPaused) {
    GDELogger::get().trace("error in downloading by job (%u)", jobId());
    raise(http_->getLastError());
  }
  return HttpCommunicator::READ_FAILED;
}

bool DownloadJob::responseIsTheFileWeStarted() {
  // Checks at most once per run, and only after a response status exists; until then it passes.
  if (responseChecked_ || http_->lastStatus() == 0) return true;
  responseChecked_ = true;
  const std::string started = data_->responseHeader("ETag");
  std::string now;
  http_->getResponseHeaderValue("ETag", now);
  // A missing ETag on either side is accepted; only two different non-empty values stop the
  // download.
  if (started.empty() || now.empty() || started == now) return true;
  // Bytes of another file would make a corrupt whole: the download ends,
  // and the monitor finds the ETag changed.
  raise(Event(DLE_KIND_HTTP_FAILURE, http_->lastStatus(),
              "The file changed on the server while it was downloading."));
  return false;
}

// The intercept sees the segment's length, index and buffer; any nonzero result rejects the
// segment and clears it, so its bytes are fetched again.
bool DownloadJob::validateSegment(Segment& segment) {
  const DleSegmentRecord record{segment.length(), segment.index(), segment.buffer()};
  if (data_->callIntercept(IDleIntercept::SEGMENT_VALIDATE, &record, sizeof record) == 0)
    return true;
  DleErrorEvent event = Event(DLE_KIND_SEGMENT_INVALID, kValidationFailedCode, "");
  event.segmentIndex = segment.index();
  raise(event);
  GDELogger::get().error("", "download job: failed to validate the segment (%llu)",
                         static_cast<unsigned long long>(segment.index()));
  segment.reset();
  return false;
}

bool DownloadJob::serialize(Segment& segment, uint64_t offset, uint64_t length, uint64_t fileOffset,
                            bool lastChunk) {
  // The limit is the larger of 16 and two per thread: 4 threads give 16, 12 threads give 24.
  const int32_t backlog = std::max<int32_t>(
      kSmallestBacklog,
      kBacklogPerThread * static_cast<int32_t>(data_->settings().downloaderThreads));
  if (!waitWhileRunning([this, backlog] {
        return data_->jobs().countJobs(JobPoolContainer::kSerialization) < backlog;
      }))
    return false;
  // Offset and length are narrowed to 32 bits here, while the file offset stays 64-bit.
  return data_->createAndAddSerializationJob(&segment, static_cast<uint32_t>(offset),
                                             static_cast<uint32_t>(length), fileOffset, lastChunk);
}

bool DownloadJob::downloadAllPendingBytesForOneSegment() {
  kivo::Logger& log = GDELogger::get();
  Segment& segment = *segment_;
  // For a segment below the start address, s0 is 0 and every hand-over is refused further down.
  const bool beforeStart = segment.start() < data_->startAddress();
  const uint64_t s0 = beforeStart ? 0 : segment.start() - data_->startAddress();
  const bool corvid = data_->settings().corvidDownload();
  // Fetched again from its first byte, the segment's buffer is written only
  // once the runs handed over from it before are in the part file.
  if (done_ == 0 && !waitWhileRunning([&segment] { return segment.writers() == 0; })) return false;
  // The request resumes at start + done_, so bytes already in the buffer are not fetched again.
  if (!http_->initHttpDownload(segment.start() + done_, segment.end())) {
    if (!forced_) raise(http_->getLastError());
    log.trace(
        "downloadAllPendingBytesForOneSegment: failed to init the http downloader for job(%u)",
        jobId());
    return false;
  }
  // A buffer kept from an earlier run is reused, so resumed bytes stay in place.
  if (segment.buffer() == nullptr && !segment.allocateBuffer()) {
    raise(Event(DLE_KIND_FATAL, ENOMEM, "There is not enough memory for the segment."));
    return false;
  }
  // A stop can arrive while the connection is being set up; it is checked once more before
  // reading.
  if (state() == kStopRequested || state() == kStopped) return false;
  uint64_t remaining = segment.length() - done_;
  while (state() == kRunning) {
    pace();
    uint64_t got = 0;
    uint8_t beyond = 0;  // a byte past the range, when the server sends one
    // With the range complete, a one-byte probe read tells a clean end of the response from a
    // server that sends more than was asked for.
    const int status = remaining > 0 ? readStep(segment.buffer() + done_, got, remaining)
                                     : readStep(&beyond, got, 1);
    if (status == HttpCommunicator::READ_FAILED) return false;
    if (!responseIsTheFileWeStarted()) return false;
    if (remaining == 0 && got > 0) {
      raise(Event(DLE_KIND_UNPARSABLE_RESPONSE, http_->lastStatus(),
                  "The response went on past the segment's last byte."));
      return false;
    }
    done_ += got;
    pending_ += got;
    remaining -= got;
    if (got > 0) data_->noteDataReached(segment.index(), done_);
    if (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE) {
      // Without the Corvid mode, bytes collect until at least 0x40000 (262144) are pending; one
      // read may push pending_ above that, and the whole run is handed over at once.
      if (corvid || pending_ < kPartialRun) continue;
      if (beforeStart) log.error("", "%s", kStartAddressMessage);
      // Counted before the hand-over: once the serializer has them, the
      // download can finish and report its statistics.
      data_->addThreadBytes(threadIndex_, pending_);
      if (beforeStart ||
          !serialize(segment, serializedOffset_, pending_, s0 + serializedOffset_, false)) {
        if (state() == kRunning)
          log.error("", "failed to create a partial serialization job for download job(%u)",
                    jobId());
        return false;
      }
      // serializedOffset_ marks the first byte not yet handed over; pending_ always covers the
      // bytes from there up to done_.
      serializedOffset_ += pending_;
      pending_ = 0;
      continue;
    }
    // A status of READ_COMPLETE with bytes still owed means the response was short.
    if (remaining != 0) {
      raise(Event(DLE_KIND_UNPARSABLE_RESPONSE, http_->lastStatus(),
                  "The response ended before the segment's last byte."));
      return false;
    }
    data_->addThreadBytes(threadIndex_, pending_);
    const bool valid = validateSegment(segment);
    bool handed = false;
    if (valid && beforeStart) {
      log.error("", "%s", kStartAddressMessage);
    } else if (valid) {
      // In the Corvid mode nothing was handed over earlier, so the whole buffer goes from offset
      // 0; otherwise only the tail after the last partial run goes.
      handed = corvid
                   ? serialize(segment, 0, segment.length(), s0, true)
                   : serialize(segment, serializedOffset_, pending_, s0 + serializedOffset_, true);
    }
    if (valid && !handed && state() == kRunning)
      log.error("", "failed to create the last chunk serialization job for download job(%u)",
                jobId());
    return handed;
  }
  // Reached when the state leaves kRunning; execute() then reads the state to choose requeue,
  // cancel or retry.
  return false;
}

bool DownloadJob::downloadAllPendingBytesForWholeFile() {
  kivo::Logger& log = GDELogger::get();
  log.trace("%s", "Inside downloadAllPendingBytesForWholeFile API");
  // Every request of a single stream brings the body from its first byte:
  // what an earlier request handed over is written first, then the part
  // file starts again.
  if (!waitWhileRunning([this] { return data_->liveSerializations() == 0; })) return false;
  // The new response starts at byte 0 of the file, so the counters from earlier requests no longer
  // apply.
  done_ = pending_ = serializedOffset_ = 0;
  data_->startSingleStreamRequest();
  if (!http_->sendGetRequest()) {
    if (!forced_) raise(http_->getLastError());
    log.trace("failed to init the http downloader for download job(%u)", jobId());
    return false;
  }
  data_->noteThreadActivity(threadIndex_);
  // Each buffer in the chain holds segmentSize bytes; a full buffer is handed over and replaced.
  const uint64_t bufferSize = data_->settings().prefs.segmentSize;
  uint64_t index = 0;
  auto nextSegment = [&]() -> Segment* {
    Segment* next = nullptr;
    if (!data_->segments().createNextSegmentInPool(index, &next)) {
      log.trace("%s", "DownloadJob::getNewSegment : failed to create a new segment");
      raise(Event(DLE_KIND_FATAL, ENOMEM, "There is not enough memory for the segment."));
      return nullptr;
    }
    // A new segment begins at the file offset reached so far: with a segmentSize of 1048576,
    // segment 1 starts at 1048576.
    next->set(serializedOffset_, bufferSize, index);
    if (!next->allocateBuffer(bufferSize)) {
      raise(Event(DLE_KIND_FATAL, ENOMEM, "There is not enough memory for the segment."));
      return nullptr;
    }
    segment_ = next;
    return next;
  };
  // The outstanding count rises before a job is queued, so it never reads
  // 0 while this job still has bytes to hand over.
  auto handOver = [&](Segment& segment) {
    data_->addOutstandingJobs(1);
    data_->addThreadBytes(threadIndex_, pending_);
    if (serialize(segment, 0, pending_, serializedOffset_, true)) return true;
    data_->addOutstandingJobs(-1);
    return false;
  };
  Segment* segment = nextSegment();
  if (segment == nullptr) return false;
  Clock::time_point lastData = Clock::now();
  // The timeout counts the engine's seconds rather than wall-clock seconds, scaled from the
  // timings' length of one second.
  const auto timeout = kWholeFileTimeoutSeconds * data_->timings().second;
  uint64_t remaining = bufferSize;
  bool timedOut = false;
  while (state() == kRunning) {
    pace();
    uint64_t got = 0;
    const int status = readStep(segment->buffer() + done_, got, remaining);
    data_->noteThreadActivity(threadIndex_);
    if (status == HttpCommunicator::READ_FAILED) {
      log.trace("fatal error in downloading by job (%u)", jobId());
      return false;
    }
    if (got > 0) {
      // Any byte restarts the timeout; only reads that bring nothing while more is expected let it
      // run out.
      lastData = Clock::now();
    } else if (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE &&
               Clock::now() - lastData >= timeout) {
      timedOut = true;
      break;
    }
    done_ += got;
    pending_ += got;
    remaining -= got;
    // Progress is reported under index 0 as the absolute file position, that is, what was handed
    // over plus what is in the current buffer.
    if (got > 0) data_->noteDataReached(0, serializedOffset_ + done_);
    if (status == HttpCommunicator::HTTP_MORE_DATA_AVAILABLE) {
      // A buffer that is not yet full keeps reading into the same segment.
      if (remaining > 0) continue;
      if (!validateSegment(*segment)) return false;
      if (!handOver(*segment)) {
        if (state() == kRunning)
          log.error("", "%s", "failed to create a partial serialization job");
        return false;
      }
      serializedOffset_ += pending_;
      pending_ = 0;
      done_ = 0;
      ++index;
      if ((segment = nextSegment()) == nullptr) return false;
      remaining = bufferSize;
      continue;
    }
    // The last buffer is usually partly filled, so its length shrinks to the bytes received before
    // it is validated and handed over.
    segment->set(segment->start(), pending_, segment->index());
    if (!validateSegment(*segment)) return false;
    if (!handOver(*segment)) {
      if (state() == kRunning)
        log.error("", "%s", "failed to create the last chunk serialization job");
      return false;
    }
    // The final response headers are kept on the shared data, where later segment runs compare the
    // ETag.
    std::string value;
    http_->getResponseHeaderValue("ETag", value);
    if (value.empty())
      log.trace("%s", "No ETAG header found in the single stream download.");
    else
      data_->setResponseHeader("ETag", value);
    // Content-Encoding is stored even when it is empty, which clears any earlier value.
    http_->getResponseHeaderValue("Content-Encoding", value);
    data_->setResponseHeader("Content-Encoding", value);
    log.trace("%s", value.empty()
                        ? "No encoding found in the single stream download response header."
                        : "Encoding found in the single stream download response header.");
    data_->addOutstandingJobs(-1);  // this job's own share
    return true;
  }
  // A timeout found after a stop or pause is not reported, because execute() handles those states.
  if (timedOut && state() == kRunning) {
    log.error("", "%s",
              "Inside downloadAllPendingBytesForWholeFile. Single stream call timed-out.");
    raise(Event(DLE_KIND_TIMEOUT, ETIMEDOUT,
                "Either the server is not responding or the network bandwidth is too low. Try "
                "after some time."));
  }
  return false;
}

// While the job is not stopped or finished, forced_ keeps the read failures caused by closing the
// connection from being reported; the result is true in every case.
bool DownloadJob::forceTerminate() {
  const uint32_t now = state();
  if (now != kStopped && now != kFinished) {
    GDELogger::get().trace("forcing to terminate the download job (%u)", jobId());
    forced_ = true;
    stop();
    http_->closeConnection();
    return true;
  }
  stop();
  return true;
}

// Clears progress and the segment so that the next run fetches the whole range again.
bool DownloadJob::reset() {
  done_ = pending_ = serializedOffset_ = 0;
  if (segment_ != nullptr) segment_->reset();
  forced_ = false;
  return true;
}
