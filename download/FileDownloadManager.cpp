/*
 * Runs one download and its monitor thread. init fills the download data from the input.
 * startDownload plans segments (afresh, or from the meta file on resume), starts the serializer
 * thread and the downloader pool, sets the state to running and starts the monitor. The monitor
 * activates downloaders, then ticks every 10 ms to report progress, act on queued errors, cancel
 * hung jobs and adjust the active thread count; it finishes by renaming or unzipping the part
 * file. lock_ serialises the client's calls, and controlLock_ guards state changes shared by those
 * calls and the monitor; where both are held, controlLock_ is taken after lock_.
 */
#include "download/FileDownloadManager.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "download/AdaptiveThreadController.h"
#include "download/GDELogger.h"
#include "download/HttpCommunicator.h"
#include "download/Segment.h"
#include "foundation/logging/KivoLogger.h"

namespace {

using DLEHTTPCommunicator::HttpCommunicator;

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// The monitor ticks every 10 ms, 100 ticks a round; a paused download's
// monitor waits another 100 ms per tick.
constexpr auto kTick = std::chrono::milliseconds(10);
// A round of 100 ticks lasts about a second, so a check made at one tick value runs once a second,
// and one made at every 50th tick runs twice a second.
constexpr int kTicksPerRound = 100;
constexpr auto kPausedWait = std::chrono::milliseconds(100);
// A busy thread without data for this many of the engine's seconds is hung;
// this many hung threads in a row make a dead connections error.
constexpr int kHangSeconds = 101;
// The error comes only when the counter goes above this limit, not at it: the 101st hung thread
// with no thread getting data in between.
constexpr int kDeadConnectionsLimit = 100;
constexpr int64_t kDeadConnectionsCode = 503;

}  // namespace

FileDownloadManager::FileDownloadManager(const EngineTimings& timings)
    : timings_(timings), data_(timings), pool_(&data_.jobs()) {
  // Both locks live from construction to destruction; the destructor first stops the download,
  // which also joins the monitor, and only then destroys them.
  lock_.init();
  controlLock_.init();
}

FileDownloadManager::~FileDownloadManager() {
  stopDownload();
  controlLock_.destroy();
  lock_.destroy();
}

bool FileDownloadManager::stoppingOrStopped() const {
  const uint32_t now = state();
  return now == kStopping || now == kStopped;
}

dle_status FileDownloadManager::init(const DLEInputStruct& input) {
  std::lock_guard<EngineMutex> hold(lock_);
  kivo::Logger& log = GDELogger::get();
  // A second init needs stopDownload first, which clears initialised_; an init that fails in
  // data_.init leaves the manager uninitialised.
  if (state() != kStopped || initialised_) {
    log.trace("%s", "FileDownloadManager::init : already initialized");
    return DLE_ALREADY_DONE;
  }
  if (!data_.init(input)) return DLE_FAILURE;
  initialised_ = true;
  log.info("The file to be downloaded is %s", input.serverFullPath.c_str());
  log.info("Going to download the file at %s/%s", input.targetDirectory.c_str(),
           data_.settings().fileName.c_str());
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::addIntercept(IDleIntercept::InterceptType type,
                                             IDleIntercept* intercept) {
  data_.addDLEIntercept(type, intercept);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::startDownload() {
  std::lock_guard<EngineMutex> hold(lock_);
  kivo::Logger& log = GDELogger::get();
  log.trace("%s", "Starting download.");
  // Recorded before any check: the hang log and the completion time are both measured from it.
  startTime_ = Clock::now();
  if (!initialised_) {
    data_.setError(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, true);
    return DLE_NOT_INITIALIZED;
  }
  // Only a stopped or a complete download starts; any other state is refused.
  if (state() != kStopped && state() != kComplete) {
    data_.setError(
        ERROR_INVALID_CONFIGURATION,
        "download is in running state. Should be paused before any preference can be set", 0, true);
    return DLE_ALREADY_DONE;
  }
  joinMonitor();  // the monitor of an earlier run ended by itself
  if (!data_.initializeFileDownload()) {
    log.error("", "%s", "failed to init the global file data for downloading");
    return DLE_FAILURE;
  }
  // When planJobs fails, it has already stopped the download and set the last error.
  if (const dle_status planned = planJobs(); planned != DLE_SUCCESS) return planned;
  if (!startSerializer()) {
    stopDownloadLocked();
    return DLE_FAILURE;
  }
  DownloadSettings& settings = data_.settings();
  // There are never more threads than jobs: 12 preferred threads with 3 outstanding jobs start 3.
  const auto threads = static_cast<uint32_t>(
      std::min<uint64_t>(settings.prefs.threads, static_cast<uint64_t>(data_.outstandingJobs())));
  settings.downloaderThreads = threads;
  data_.createActivityRecords(threads);
  log.trace("Number of downloader threads are %u", threads);
  data_.callIntercept(IDleIntercept::DOWNLOAD_STARTED, nullptr, 0);
  if (!pool_.createThreads(threads)) {
    log.trace("%s", "failed to init thread pool");
    stopDownloadLocked();
    return DLE_FAILURE;
  }
  // Set before the monitor starts, because the monitor's first step returns at once when it finds
  // the download stopped.
  state_ = kRunning;
  data_.setStatusWord(DLE_STATUS_RUNNING);
  // Returns as soon as the monitor thread exists; the monitor itself activates the downloaders.
  return runThisThread();
}

dle_status FileDownloadManager::planJobs() {
  DownloadSettings& settings = data_.settings();
  // A resume whose meta file cannot give the jobs falls back to a fresh plan: the meta file is
  // reset and the completed count returns to 0. If the fresh plan succeeds, the download is marked
  // fresh, so later starts plan afresh too.
  dle_status result = settings.freshDownload ? createSegments() : createJobsFromMetaFile();
  if (result != DLE_SUCCESS && !settings.freshDownload) {
    if (!data_.resetMetaFile()) GDELogger::get().trace("%s", "Failed to reset the txpd file");
    data_.setBytesCompleted(0);
    result = createSegments();
    if (result == DLE_SUCCESS) settings.freshDownload = true;
  }
  if (result != DLE_SUCCESS) {
    DleErrorInfo info;
    info.errorType = ERROR_UNKNOWN;
    info.retryDecision = DLE_FATAL;
    info.message = "Failed to create the download jobs for the current file. Some unknown error.";
    data_.setLastError(info);
    stopDownloadLocked();
  }
  return result;
}

dle_status FileDownloadManager::createSingleSegment() {
  Segment* segment = nullptr;
  if (!data_.segments().init(1) || !data_.segments().createAndGetSegmentFromPool(0, &segment)) {
    GDELogger::get().error("", "%s", "failed to create a new segment");
    return DLE_REMOTE_QUERY_FAILED;
  }
  // Start 0, length 0, index 0: a segment planned with no length, which its job fetches as the
  // whole file.
  segment->set(0, 0, 0);
  if (!data_.createAndAddDownloadingJob(segment, 0, false)) {
    (void)data_.segments().freeSegmentInPool(0);
    return DLE_REMOTE_QUERY_FAILED;
  }
  GDELogger::get().trace("number of segments created %d", 1);
  data_.setOutstandingJobs(1);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::createSegments() {
  const uint64_t bytes = data_.byteCount();
  // A byte count of 0, or a single stream, gives one segment.
  if (bytes == 0 || data_.settings().singleStream) return createSingleSegment();
  kivo::Logger& log = GDELogger::get();
  const bool tailFirst = data_.settings().prefs.tailFirst;
  SegmentSplit split;
  if (!preparePool(split)) return DLE_REMOTE_QUERY_FAILED;
  log.trace("Segment Size for current session is %llu", ull(split.size));
  dle_status result = DLE_SUCCESS;
  for (uint64_t i = 0; i < split.count(); ++i) {
    Segment* segment = placeSegment(split, i);
    if (segment == nullptr) return DLE_REMOTE_QUERY_FAILED;
    // Tail first: the remainder, then the last five full segments (the last
    // one first) lead the queue.
    const bool atFront = tailFirst && (i == split.full || i + 5 >= split.full);
    // Example: with tailFirst and 20 full segments, indexes 15 to 19 and the remainder 20 are
    // queued at the front, the rest behind. A job that cannot be added frees its segment and marks
    // the result failed, but the loop goes on.
    if (!data_.createAndAddDownloadingJob(segment, 0, atFront)) {
      (void)data_.segments().freeSegmentInPool(i);
      result = DLE_REMOTE_QUERY_FAILED;
    }
  }
  log.trace("number of segments created %llu", ull(split.count()));
  data_.setOutstandingJobs(static_cast<int64_t>(split.count()));
  return result;
}

// Example: 20 * 65536 + 50000 bytes in 65536-byte segments give 20 full segments and a remainder
// of 50000. The pool always gets full + 1 slots, the extra one for the remainder.
bool FileDownloadManager::preparePool(SegmentSplit& split) {
  const uint64_t bytes = data_.byteCount();
  split.size = data_.settings().prefs.segmentSize;
  split.start = data_.startAddress();
  split.full = bytes / split.size;
  split.rest = bytes - split.full * split.size;
  return data_.segments().init(split.full + 1);
}

Segment* FileDownloadManager::placeSegment(const SegmentSplit& split, uint64_t index) {
  const bool remainder = index == split.full;
  Segment* segment = nullptr;
  if (!data_.segments().createAndGetSegmentFromPool(index, &segment)) {
    GDELogger::get().error(
        "", "%s",
        remainder ? "failed to create the last segment" : "failed to create a new segment");
    return nullptr;
  }
  // Segment i starts at the start address plus i segment sizes; only the remainder's length is the
  // rest.
  segment->set(split.start + index * split.size, remainder ? split.rest : split.size, index);
  return segment;
}

dle_status FileDownloadManager::createJobsFromMetaFile() {
  kivo::Logger& log = GDELogger::get();
  SegmentSplit split;
  if (!preparePool(split)) return DLE_REMOTE_QUERY_FAILED;
  log.trace("num of jobs to be created is %llu", ull(split.full));
  SegmentPool& pool = data_.segments();
  dle_status result = DLE_SUCCESS;
  int64_t jobs = 0;
  // Plans the same split as a fresh download, then consults each segment's meta slot. A complete
  // segment only adds its length to the completed bytes and is freed. A partial one gets its done
  // bytes read back from the part file into its buffer. Each segment not complete gets a job
  // starting at its done count.
  for (uint64_t i = 0; i < split.count(); ++i) {
    Segment* segment = placeSegment(split, i);
    if (segment == nullptr) return DLE_REMOTE_QUERY_FAILED;
    uint64_t slot = 0;
    (void)data_.meta().readSegmentSlot(i, slot);
    if (segment->completeWith(slot)) {
      log.trace("already downloaded bytes for segment %llu is %llu", ull(i), ull(slot));
      data_.addBytesCompleted(segment->length());
      (void)pool.freeSegmentInPool(i);
      continue;
    }
    uint64_t done = segment->resumeBytes(slot);
    if (done > 0) {
      log.trace("partially downloaded bytes for segment %llu is %llu", ull(i), ull(done));
      if (!segment->allocateBuffer()) return DLE_REMOTE_QUERY_FAILED;
      uint32_t got = 0;
      // Bytes the part file cannot give back are fetched again.
      if (!data_.output().readAt(i * split.size, segment->buffer(), static_cast<uint32_t>(done),
                                 got) ||
          got != done)
        done = 0;
      // Example: 30000 bytes are recorded but only 20000 come back; done becomes 0 and the segment
      // is fetched from its first byte.
      segment->setBytesHeld(done);
    }
    if (!data_.createAndAddDownloadingJob(segment, done, false)) {
      (void)pool.freeSegmentInPool(i);
      result = DLE_REMOTE_QUERY_FAILED;
      continue;
    }
    ++jobs;
  }
  // The client sees the bytes the meta file already accounts for before any download begins.
  progressReport();
  log.trace("number of jobs created when resuming from disk  are %lld",
            static_cast<long long>(jobs));
  // Only segments with jobs count; when every segment was complete the count is 0, and the monitor
  // finishes at its first tick.
  data_.setOutstandingJobs(jobs);
  return result;
}

bool FileDownloadManager::startSerializer() {
  std::lock_guard<EngineMutex> hold(controlLock_);
  // Made under controlLock_, because the stop paths reset serializer_ under that lock.
  serializer_ = std::make_unique<WorkerThread>();
  if (!serializer_->init(JobPoolContainer::kSerialization, &data_.jobs())) {
    GDELogger::get().error("", "%s", "failed to init file serializer thread");
    return false;
  }
  if (!serializer_->run()) return false;
  serializer_->resume();
  GDELogger::get().trace("file serializer thread id is %d", 0);
  return true;
}

dle_status FileDownloadManager::runThisThread() {
  GDELogger::get().trace("%s", "starting the mac thread");
  if (const int error = pthread_create(&monitor_, nullptr, &FileDownloadManager::monitorProc, this);
      error != 0) {
    GDELogger::get().error("", "failed to create the file download thread. Fatal Error. %d", error);
    stopDownloadLocked();
    return DLE_FAILURE;
  }
  // Marks the thread as joinable for joinMonitor; after a failed create no join is tried.
  monitorRunning_ = true;
  return DLE_SUCCESS;
}

void FileDownloadManager::joinMonitor() {
  if (!monitorRunning_) return;
  if (pthread_join(monitor_, nullptr) != 0)
    GDELogger::get().error("", "%s", "failed to join with the current worker thread");
  // The flag is cleared even when the join fails, so no thread is joined twice.
  monitorRunning_ = false;
}

dle_status FileDownloadManager::stopDownload() {
  std::lock_guard<EngineMutex> hold(lock_);
  return stopDownloadLocked();
}

dle_status FileDownloadManager::stopDownloadLocked() {
  if (!initialised_) return DLE_SUCCESS;
  {
    std::lock_guard<EngineMutex> hold(controlLock_);
    const uint32_t now = state();
    // stopAllThreadsLocked runs only where threads may still be running; finish has already run it
    // for complete and finishing-failed downloads.
    if (now != kComplete && now != kStopped && now != kStopping && now != kFinishingFailed) {
      GDELogger::get().trace("%s", "download is not complete and hence stopping the download now");
      (void)stopAllThreadsLocked();
    }
    destroyThreadsLocked();
    // A complete download's part file was already renamed, and a finishing-failed one keeps it,
    // with its meta file, for a new start; in every other state deleteUnresumablePartFile is
    // called.
    if (now != kComplete && now != kFinishingFailed) data_.deleteUnresumablePartFile();
    state_ = kStopped;
    data_.setStatusWord(DLE_STATUS_STOPPED);
  }
  // The monitor sees the stop at its next tick; it never waits for the
  // manager lock, and the control lock is free.
  joinMonitor();
  // Cleared after the join, so the monitor's last progress reports still run while it ends; a new
  // init is needed before the next start.
  initialised_ = false;
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::stopAllThreadsLocked() {
  if (!initialised_) return DLE_NOT_INITIALIZED;
  kivo::Logger& log = GDELogger::get();
  // kStopping ends the monitor's loop at its next check, and makes the monitor's locked steps
  // return at once.
  state_ = kStopping;
  pool_.destroyAll();
  dle_status result = DLE_SUCCESS;
  if (serializer_) {
    if (!serializer_->stop()) log.trace("%s", "Failed to terminate the file serializer thread.");
    log.trace("%s", "waiting to terminate file serializer job");
    serializer_->close();
  }
  if (!data_.close()) {
    log.error("", "%s", "failed to close the download global data");
    result = DLE_REMOTE_QUERY_FAILED;
  }
  // The state becomes stopped whether data_.close failed or not; only the result tells the
  // difference.
  state_ = kStopped;
  data_.setStatusWord(DLE_STATUS_STOPPED);
  return result;
}

void FileDownloadManager::destroyThreadsLocked() {
  pool_.destroyAll();
  // Freeing the serializer here makes the next start create a new one.
  serializer_.reset();
}

dle_status FileDownloadManager::pause() {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  std::lock_guard<EngineMutex> control(controlLock_);
  if (state() != kRunning) {
    GDELogger::get().trace("%s", "DLE is not running. so, cannot pause it now");
    return DLE_NOT_RUNNING;
  }
  pauseLocked();
  data_.setStatusWord(DLE_STATUS_PAUSED);
  return DLE_SUCCESS;
}

void FileDownloadManager::pauseLocked() {
  // kPausing holds while the pool and the serializer pause; in that state the monitor only waits.
  state_ = kPausing;
  pool_.pauseAll();
  if (serializer_) serializer_->pause();
  state_ = kPaused;
  data_.resetSingleStreamBytes();
}

dle_status FileDownloadManager::resume() {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  // Any state other than pausing or paused returns success without effect.
  if (state() != kPausing && state() != kPaused) {
    GDELogger::get().trace("%s", "dle is not paused. So, no need to resume");
    return DLE_SUCCESS;
  }
  // The proxy settings are read again: the client may have changed them.
  data_.session().setProxyManager(std::make_shared<ProxyManager>());
  const std::string stored = data_.responseHeader("ETag");
  // An empty stored ETag skips the check. A failed request returns DLE_REMOTE_QUERY_FAILED with
  // the last error classified, and a different ETag sets the file-changed error; in both cases the
  // download stays paused.
  if (!stored.empty()) {
    std::string now;
    if (!fetchETAGValueFromServer(now)) return DLE_REMOTE_QUERY_FAILED;
    if (now != stored) {
      GDELogger::get().trace(
          "The new ETAG (%s) is different from the previous ETAG value (%s). So, the current "
          "download is invalid.",
          now.c_str(), stored.c_str());
      DleErrorInfo info;
      info.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
      info.retryDecision = DLE_FILE_CHANGED;
      info.message =
          "The file has changed on the server. Please close this workflow and try again.";
      data_.setLastError(info);
      return DLE_REMOTE_FILE_CHANGED;
    }
  }
  // The server request above runs without controlLock_, so the monitor keeps ticking; a stop that
  // came meanwhile turns the resume into a no-op that still succeeds.
  std::lock_guard<EngineMutex> control(controlLock_);
  if (stoppingOrStopped()) return DLE_SUCCESS;
  state_ = kRunning;
  pool_.resumeActive();
  if (serializer_) serializer_->resume();
  data_.setStatusWord(DLE_STATUS_RUNNING);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::setPreferences(const DLEPrefStruct& preferences) {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!initialised_) {
    data_.setError(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, true);
    return DLE_NOT_INITIALIZED;
  }
  // Only a running download refuses preferences; a paused, complete or stopped but still
  // initialised download takes them.
  if (state() == kRunning) {
    data_.setError(
        ERROR_INVALID_CONFIGURATION,
        "download is in running state. Should be paused before any preference can be set", 0, true);
    return DLE_PREFERENCES_REFUSED;
  }
  data_.settings().applyPreferences(preferences);
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::getRemoteFileInfo(uint64_t& size, uint8_t& ranges) {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!initialised_) return DLE_NOT_INITIALIZED;
  if (!data_.retrieveRemoteFileSize()) return DLE_REMOTE_QUERY_FAILED;
  size = data_.remoteSize();
  // Ranges are reported as 0 when a single stream is in effect or only preferred, and as 1
  // otherwise.
  ranges = data_.settings().singleStream || data_.settings().prefs.singleStream ? 0 : 1;
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::getStatus(DleStatusRecord& status) {
  // Takes no lock, so it answers even while another call holds lock_.
  if (!initialised_) return DLE_NOT_RUNNING;
  status = DleStatusRecord{data_.bytesCompleted(), 0, data_.statusWord()};
  return DLE_SUCCESS;
}

dle_status FileDownloadManager::getLastError(DleErrorInfo& error) {
  // Works before init and after a stop too, since it only copies the last error.
  error = data_.lastError();
  return DLE_SUCCESS;
}

void* FileDownloadManager::monitorProc(void* self) {
  // The pthread entry point; its argument is the manager that runThisThread passed.
  static_cast<FileDownloadManager*>(self)->monitor();
  return nullptr;
}

void FileDownloadManager::monitor() {
  // The controller lives for one monitor run, so its samples start afresh at each start.
  AdaptiveThreadController controller(data_);
  {
    std::lock_guard<EngineMutex> control(controlLock_);
    // A stop that comes between startDownload and this first step ends the monitor before any
    // downloader is activated.
    if (stoppingOrStopped()) return;
    activateDownloaders();
  }
  const bool adaptive = data_.settings().prefs.adaptiveThreads;
  bool finished = false;
  // Each round: tick 10 sends statistics, tick 20 checks hung threads, every 20th tick reports
  // progress, and ticks 0 and 50 take an error decision. Thread control runs at ticks 33, 66 and
  // 99 with adaptive threads, or at tick 50 without. A paused download waits 110 ms per tick and
  // skips everything after the progress and statistics steps.
  for (int tick = 0; state() != kStopping && !finished;) {
    tick = (tick + 1) % kTicksPerRound;
    std::this_thread::sleep_for(kTick);
    if (tick % 20 == 0 && initialised_) progressReport();
    if (tick == 10) sendStatistics();
    const uint32_t now = state();
    if (now == kPausing || now == kPaused) {
      std::this_thread::sleep_for(kPausedWait);
      continue;
    }
    if (now == kStopped) break;
    // With no outstanding job left, the download finishes and the monitor ends.
    if (data_.outstandingJobs() == 0) {
      finish();
      finished = true;
      break;
    }
    // handleErrors may end the run on a fatal error, after which the hang check and thread control
    // are skipped.
    if (tick % 50 == 0) handleErrors(finished);
    if (tick == 20 && !finished) checkHungThreads();
    const bool controlTick = adaptive ? tick == 33 || tick == 66 || tick == 99 : tick == 50;
    // A single stream has one job, so thread control is skipped for it.
    if (controlTick && !finished && !data_.settings().singleStream) controlThreads(controller);
  }
}

void FileDownloadManager::activateDownloaders() {
  const uint64_t threads = data_.settings().downloaderThreads;
  if (!data_.settings().threadControl) {
    pool_.activateAll();
    return;
  }
  // With thread control on, every second thread index activates one thread: 12 threads give 6, and
  // 5 give 3 (indexes 0, 2 and 4); controlThreads adds more later.
  for (uint64_t i = 0; i < threads; i += 2) pool_.activateNext();
}

void FileDownloadManager::progressReport() {
  // Bytes completed and the status word; the middle field is always 0 here.
  const DleStatusRecord record{data_.bytesCompleted(), 0, data_.statusWord()};
  data_.callIntercept(IDleIntercept::PROGRESS, &record, sizeof record);
}

void FileDownloadManager::sendStatistics() {
  // Queue statistics hold the jobs waiting for serialization, the active downloaders and the
  // download jobs waiting; then one record is sent per thread with its bytes.
  const DleQueueStatistics queues{
      static_cast<uint32_t>(data_.jobs().countJobs(JobPoolContainer::kSerialization)),
      pool_.activeCount(),
      static_cast<uint32_t>(data_.jobs().countJobs(JobPoolContainer::kDownload))};
  data_.callIntercept(IDleIntercept::QUEUE_STATISTICS, &queues, sizeof queues);
  for (const auto& [index, record] : data_.activitySnapshot()) {
    const DleThreadStatistics thread{index, pool_.threadState(index), record.bytes};
    data_.callIntercept(IDleIntercept::THREAD_STATISTICS, &thread, sizeof thread);
  }
}

void FileDownloadManager::checkHungThreads() {
  // The single stream is left out; it has its own rule of 60 engine seconds without data.
  if (data_.settings().singleStream) return;
  const Clock::time_point now = Clock::now();
  const auto limit = kHangSeconds * timings_.second;
  for (const auto& [index, record] : data_.activitySnapshot()) {
    if (!record.active) continue;
    const bool dataCame = record.lastData != Clock::time_point();
    // Idle time runs from the last data, or from the record's start when no data has come yet.
    // Example: with real seconds, a thread whose last data came 101 s ago has its job cancelled;
    // with 10 ms seconds, this happens after 1.01 s.
    const auto idle = now - (dataCame ? record.lastData : record.start);
    if (idle >= limit) {
      GDELogger::get().info(
          "Canceling the job for thread %u. The thread seems to be hanged since no activity for "
          "the last %lld seconds. time reported is %lld",
          index, static_cast<long long>(idle / timings_.second),
          static_cast<long long>((record.lastData - startTime_) / timings_.second));
      pool_.cancelJobOnThread(index);
      ++deadConnections_;
    } else if (dataCame) {
      // Any active thread that got data within the limit resets the count, so only hung threads
      // with no data reaching any thread in between add up.
      deadConnections_ = 0;
    }
  }
  if (deadConnections_ > kDeadConnectionsLimit) {
    GDELogger::get().info("dead connections count reached maximum limit of %d",
                          kDeadConnectionsLimit);
    DleErrorEvent event;
    event.kind = DLE_KIND_DEAD_CONNECTIONS;
    event.code = kDeadConnectionsCode;
    event.message =
        "Dead connections maximum limit reached. Either the server is not responding or the "
        "network bandwidth is too low. Try after some time.";
    data_.reportError(event);
    // The count restarts after each report, so another report needs more than 100 further hung
    // threads.
    deadConnections_ = 0;
  }
}

void FileDownloadManager::sleepUnlessStopped(std::chrono::milliseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  while (!stoppingOrStopped()) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return;
    // Waits in slices of at most 10 ms, so a stop ends the wait within one tick; a 25 ms wait
    // sleeps 10, 10 and 5 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(kTick, end - now));
  }
}

void FileDownloadManager::handleErrors(bool& finished) {
  kivo::Logger& log = GDELogger::get();
  DleErrorInfo info;
  int32_t kind = DLE_KIND_NONE;
  // One error decision per call, taken twice a second; any other decision is ignored.
  const int32_t decision = data_.takeNextError(info, kind);
  switch (decision) {
    case DLE_PAUSE_AND_REPORT: {
      std::lock_guard<EngineMutex> control(controlLock_);
      if (stoppingOrStopped()) return;
      // Only a running download is paused here; one already paused still gets the error reported
      // and its status set to paused.
      if (state() == kRunning) pauseLocked();
      data_.resetSingleStreamBytes();  // the threads are paused
      data_.discardErrors(kind);
      data_.setLastError(info);
      const DleErrorRecord record = info.record();
      data_.callIntercept(IDleIntercept::ERROR_REPORT, &record, sizeof record);
      data_.setStatusWord(DLE_STATUS_PAUSED);
      return;
    }
    case DLE_RETRY_NOW:
      // Nothing is paused or resumed here; the monitor only clears the failed single-stream bytes
      // and logs.
      data_.resetFailedSingleStreamBytes();
      log.info("some intermittent error. Retrying now. Error code is %lld and error type is %d",
               static_cast<long long>(info.extendedErrorCode), info.errorType);
      return;
    case DLE_FATAL: {
      std::lock_guard<EngineMutex> control(controlLock_);
      if (stoppingOrStopped()) return;
      (void)stopAllThreadsLocked();
      data_.resetSingleStreamBytes();
      // Only a server that answers with another ETag tells that the file
      // changed; a probe that fails keeps the bytes for a resume.
      if (!data_.singleStreamAsked() && hasETagChanged().value_or(false)) {
        // discardDownload: nothing of the download can be used again.
        data_.cleanup();
        info.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
        info.retryDecision = DLE_FILE_CHANGED;
        info.retryable = false;
        info.message = "Bits have changed on the server. All files should be downloaded again now";
      }
      log.trace("Fatal error has occurred. Error code is %lld and error type is %d",
                static_cast<long long>(info.extendedErrorCode), info.errorType);
      data_.setLastError(info);
      const DleErrorRecord record = info.record();
      data_.callIntercept(IDleIntercept::ERROR_REPORT, &record, sizeof record);
      // kFatalError together with finished set ends the monitor loop; a later stopDownload finds
      // kFatalError and runs stopAllThreadsLocked again.
      state_ = kFatalError;
      data_.setStatusWord(DLE_STATUS_FATAL_ERROR);
      finished = true;
      return;
    }
    case DLE_WAIT_AND_RETRY: {
      data_.resetFailedSingleStreamBytes();
      // The wait blocks the monitor, so no other check runs meanwhile, though a stop ends it
      // early. Example: waitSeconds 5 waits 5000 ms with real seconds, and 50 ms with 10 ms
      // seconds.
      sleepUnlessStopped(static_cast<int64_t>(info.waitSeconds) * timings_.second);
      log.info(
          "some intermittent error. Retrying now (after wait). Error code is %lld and error type "
          "is %d",
          static_cast<long long>(info.extendedErrorCode), info.errorType);
      std::lock_guard<EngineMutex> control(controlLock_);
      // The active downloaders are resumed only if the download is still running after the wait.
      if (state() == kRunning) pool_.resumeActive();
      return;
    }
    default:
      return;
  }
}

void FileDownloadManager::controlThreads(AdaptiveThreadController& controller) {
  const uint32_t active = pool_.activeCount();
  ++callsSinceChange_;
  controller.sample();
  controller.report();
  // Sampling and reporting happen at every control tick; a decision needs thread control and more
  // than active / 4 + 4 ticks since the last change. Example: 12 active threads need 8 ticks,
  // about 2.7 s with adaptive threads (three ticks a second) or 8 s without.
  if (!data_.settings().threadControl || callsSinceChange_ <= active / 4 + 4) return;
  bool valid = false;
  const uint32_t decision = controller.decide(valid);
  if (!valid) return;
  // An invalid decision keeps the count running; a valid one restarts it, even if the state check
  // below then returns.
  callsSinceChange_ = 0;
  std::lock_guard<EngineMutex> control(controlLock_);
  if (state() != kRunning) return;
  kivo::Logger& log = GDELogger::get();
  if (decision == AdaptiveThreadController::kFewer) {
    // At least one thread stays active; at that bound the controller is set to kNop instead.
    if (active < 2) {
      controller.setState(AdaptiveThreadController::kNop);
      return;
    }
    log.info("decrementing the thread count. now the active thread count is %u", active - 1);
    pool_.deactivateLast();
  } else if (decision == AdaptiveThreadController::kMore) {
    // There are never more active threads than this start's downloader threads.
    if (active >= data_.settings().downloaderThreads) {
      controller.setState(AdaptiveThreadController::kNop);
      return;
    }
    log.info("incrementing the thread. now the active thread count is %u", active + 1);
    pool_.activateNext();
  }
}

void FileDownloadManager::finish() {
  std::lock_guard<EngineMutex> control(controlLock_);
  if (stoppingOrStopped()) return;
  kivo::Logger& log = GDELogger::get();
  if (initialised_) progressReport();
  sendStatistics();
  (void)stopAllThreadsLocked();
  bool done = false;
  // Only a single stream's gzip answer is unzipped; segmented downloads are always renamed.
  if (data_.settings().singleStream && data_.responseHeader("Content-Encoding") == "gzip") {
    log.info("%s", "gzip encoding received in respose header. Going to unzip...");
    done = data_.gunzipToTarget("");
  } else {
    log.info("%s", "No encoding received in respose header. Going to rename...");
    done = data_.renameToTarget("");
  }
  if (!done) {
    log.error("", "%s",
              "An error has occurred while renaming the temporary named downloaded file.");
    // The report carries the last error as data_ holds it; the kFinishingFailed state keeps a
    // later stop from deleting the part file.
    const DleErrorInfo info = data_.lastError();
    const DleErrorRecord record = info.record();
    data_.callIntercept(IDleIntercept::ERROR_REPORT, &record, sizeof record);
    state_ = kFinishingFailed;
    endWith(DLE_STATUS_FINISHING_FAILED);
    return;
  }
  // Deleted only now: a part file that could not become the target keeps
  // its meta file, and a new start finds every segment there.
  if (!data_.deleteMetaFile())
    log.trace("%s", "[WARN]: Failed to delete the txpd file. May be due to some unclosed handle.");
  const std::string target = data_.settings().folder + data_.settings().fileName;
  // The path's bytes are passed without a terminating NUL; the length counts only the characters.
  data_.callIntercept(IDleIntercept::DOWNLOAD_COMPLETE, target.data(),
                      static_cast<unsigned>(target.size()));
  state_ = kComplete;
  // The time since startTime_, that is since this start, in milliseconds.
  const double milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - startTime_).count();
  log.info("File download complete: %s size: %llu Bytes, Time Taken:%lf milliseconds ",
           data_.settings().url.c_str(), ull(data_.bytesCompleted()), milliseconds);
  endWith(DLE_STATUS_COMPLETE);
}

void FileDownloadManager::endWith(uint32_t status) {
  if (initialised_) {
    const DleStatusRecord record{data_.bytesCompleted(), 0, status};
    data_.callIntercept(IDleIntercept::PROGRESS, &record, sizeof record);
  }
  // Last: a client that sees the download ended gets no more intercepts.
  data_.setStatusWord(status);
}

bool FileDownloadManager::fetchETAGValueFromServer(std::string& etag) {
  kivo::Logger& log = GDELogger::get();
  // A fresh communicator serves this one request, apart from the downloaders' own.
  HttpCommunicator http(&data_.session(), &data_.settings());
  if (!http.init(&data_.session(), &data_.settings())) {
    log.trace("%s",
              "fetchETAGValueFromServer: failed to init the http downloader to get the ETAG value");
    data_.classifyIntoLastError(http.getLastError());
    return false;
  }
  // The request asks for the settings' path; any failure classifies the communicator's last error
  // into the download's last error.
  if (!http.createAndSendRequest(data_.settings().path)) {
    log.trace("%s",
              "fetchETAGValueFromServer: failed to create and send the new request to get the ETAG "
              "value");
    data_.classifyIntoLastError(http.getLastError());
    return false;
  }
  // An error status says nothing of the file's ETag.
  if (http.lastStatus() < 200 || http.lastStatus() > 299) {
    log.trace("%s", "fetchETAGValueFromServer: failed to get the ETAG value from the head request");
    data_.classifyIntoLastError(http.getLastError());
    return false;
  }
  http.getResponseHeaderValue("ETag", etag);
  return true;
}

std::optional<bool> FileDownloadManager::hasETagChanged() {
  // Returns nullopt when the request fails, which the fatal-error path counts as unchanged;
  // otherwise compares the answer with the ETag stored from the download's response.
  std::string now;
  if (!fetchETAGValueFromServer(now)) return std::nullopt;
  return now != data_.responseHeader("ETag");
}
