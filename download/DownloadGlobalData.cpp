/*
 * Holds one download's shared state and prepares it. init checks the input and forgets what an
 * earlier initialisation learned. initializeFileDownload asks the server for size and ETag unless
 * the client chose a single stream, checks the requested part, then resumes from a matching part
 * and meta file or makes fresh ones, and opens the output. Errors take two paths: reportError
 * queues events by kind for takeNextError to classify, while setError and the classify helpers
 * write the last error a client reads. Intercepts, errors, response headers and per-thread
 * activity each sit behind their own lock; the finishing methods rename or inflate the part file
 * into the target, and cleanup removes what was made.
 */
#include "download/DownloadGlobalData.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "download/DLEFileUtils.h"
#include "download/DownloadJob.h"
#include "download/FileSerializerJob.h"
#include "download/GDELogger.h"
#include "download/HttpCommunicator.h"
#include "download/TXPDMetaInfo.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/utils/FileOperations.h"
#include "foundation/utils/StringUtils.h"

namespace {

using DLEHTTPCommunicator::HttpCommunicator;

// The %llu format needs exactly unsigned long long, which uint64_t need not be.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// The size query asks five times at most, 100 ms apart, for about two
// minutes at most.
constexpr int kHeadAttempts = 5;
constexpr auto kHeadRetryPause = std::chrono::milliseconds(100);
constexpr auto kHeadRetryTime = std::chrono::seconds(121);
// A new part file is tried three times; its extension four times, with
// growing pauses (a volume busy for a moment may come back).
constexpr std::chrono::milliseconds kCreatePauses[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
constexpr std::chrono::milliseconds kExtendPauses[] = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)};
constexpr uint64_t kDefaultMaxRetryAfter = 60;
// An intercept that answers this value stops the remaining intercepts of its type in
// callIntercept.
constexpr int32_t kStopOtherIntercepts = -5;

// Strips trailing slashes but keeps a lone "/", so "a/b//" becomes "a/b" and the root stays "/".
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The folder that holds `path`; empty at the top.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A slash at position 0 means the parent is the root. The root is reported empty, like a path
  // with no slash, so both "/a" and "a" give "".
  if (slash == std::string::npos || slash == 0) return "";
  return path.substr(0, slash);
}

// True for a file or a folder, so a target blocked by either one is caught.
bool AnythingAt(const std::string& path) {
  return DLEFileUtils::fileExistsAtPath(path) || DLEFileUtils::directoryExists(path);
}

}  // namespace

DownloadGlobalData::DownloadGlobalData(const EngineTimings& timings)
    : timings_(timings), session_(&settings_) {
  // The four EngineMutex locks need this explicit init, and the destructor pairs it with destroy.
  interceptLock_.init();
  errorLock_.init();
  headersLock_.init();
  activityLock_.init();
}

DownloadGlobalData::~DownloadGlobalData() {
  // Jobs refer to segments and to this object: they go first.
  jobs_.clear();
  segments_.freeAll();
  // The locks go last, after the jobs and segments that use this object are gone.
  activityLock_.destroy();
  headersLock_.destroy();
  errorLock_.destroy();
  interceptLock_.destroy();
}

bool DownloadGlobalData::init(const DLEInputStruct& input) {
  // Input that fails the settings' checks leaves initialised_ false, so initializeFileDownload
  // refuses to run.
  if (!settings_.initFromInput(input)) {
    setError(ERROR_INVALID_CONFIGURATION,
             "Input parameter structure contains invalid values as preference", 0, true);
    GDELogger::get().warn("", "%s", "failed to init the pref of GDE");
    return false;
  }
  // A new initialisation asks the server again: the file may have changed.
  settings_.singleStream = false;
  settings_.freshDownload = true;
  remoteSizeKnown_ = false;
  remoteSize_ = 0;
  {
    std::lock_guard<EngineMutex> hold(headersLock_);
    // The ETag and other headers learned earlier are cleared under headersLock_, the lock every
    // reader of them takes.
    responseHeaders_.clear();
  }
  // Each init gets a new proxy manager, so no proxy state carries over from an earlier
  // initialisation.
  session_.setProxyManager(std::make_shared<ProxyManager>());
  initialised_ = true;
  return true;
}

bool DownloadGlobalData::initializeFileDownload() {
  kivo::Logger& log = GDELogger::get();
  if (!initialised_) {
    log.warn("", "%s", "DownloadGlobalData::initializeFileDownload : not initialized");
    return false;
  }
  // Cleared first, so a start that fails anywhere below leaves deleteUnresumablePartFile nothing
  // to delete.
  partFilePrepared_ = false;
  const DLEPrefStruct& prefs = settings_.prefs;
  // Kept apart from settings_.singleStream, which the size query can turn on. noteDataReached
  // looks only at what the client asked for.
  singleStreamAsked_ = prefs.singleStream;
  // Each start derives these from the preferences again: nothing of an
  // earlier start on this handle carries over.
  settings_.rebuildHeaders();
  settings_.noRetryOnSpecificHttpErrors = false;
  settings_.maxRetryAfter = kDefaultMaxRetryAfter;
  if (!prefs.singleStream) {
    // A segmented download needs the size and ETag before anything is planned. On failure the
    // query has already written its error into the last error.
    if (!retrieveRemoteFileSize()) return false;
  } else {
    settings_.singleStream = true;
    // A single stream skips the size query. The size stays 0 and the ETag is set empty, so no ETag
    // from an earlier query remains.
    remoteSize_ = 0;
    setResponseHeader("ETag", "");
    settings_.headers.push_back({"Accept-Encoding", "gzip"});
    log.info("%s", "Preference: Preference is set for adding compression header");
    log.info("%s", "Preference: Client has set the preference for single stream download");
  }
  if (prefs.noRetryOnSpecificHttpErrors) {
    settings_.noRetryOnSpecificHttpErrors = true;
    log.info("%s",
             "Preference: Client has set the preference for No Retrial on Specific HTTP Errors");
  }
  // A value of 0 or the default 60 keeps 60 and is not logged. For example, 90 is taken and
  // logged.
  if (prefs.maxRetryAfter != 0 && prefs.maxRetryAfter != kDefaultMaxRetryAfter) {
    settings_.maxRetryAfter = prefs.maxRetryAfter;
    log.info(
        "Preference: Client has set the preference for Max Retrial Value for Retry-After header "
        "handling. Val = %llu",
        ull(prefs.maxRetryAfter));
  }
  // Must follow the size query, because the part is checked against remoteSize_.
  if (!checkFilePart()) return false;
  folderCreated_ = false;
  // meta_ is closed here, before resumeCandidateValid reopens it or resetMetaFile rewrites it.
  meta_.close();
  const std::string part = partFilePath();
  // Resume is tried only when the client allows it, the download is segmented, and both the meta
  // file and the part file exist. resumeCandidateValid then compares the stored headers.
  const bool candidate = settings_.resumeData && !settings_.singleStream &&
                         DLEFileUtils::fileExistsAtPath(metaFilePath()) &&
                         DLEFileUtils::fileExistsAtPath(part);
  const bool resuming = candidate && resumeCandidateValid();
  settings_.freshDownload = !resuming;
  if (!resuming) {
    if (!prepareFreshFiles()) return false;
    // The result is dropped: a download whose meta file cannot be written still goes on, just
    // without a later resume.
    if (keepsMetaFile()) (void)resetMetaFile();
  }
  if (!output_.open(part)) {
    classifyIntoLastError(output_.getLastError());
    log.error("", "%s", "failed to init the file handle for the output file");
    return false;
  }
  partFilePrepared_ = true;
  bytesCompleted_ = 0;
  // 3 is DLE_STATUS_STOPPED in the status word enum.
  statusWord_ = 3;
  std::lock_guard<EngineMutex> hold(errorLock_);
  // The shared handler's counters restart at every start, under errorLock_ like every other use of
  // errorHandler_.
  errorHandler_.resetCounters();
  return true;
}

bool DownloadGlobalData::retrieveRemoteFileSize() {
  // The size is asked for once per init. init clears remoteSizeKnown_, so the next init asks
  // again.
  if (remoteSizeKnown_) return true;
  kivo::Logger& log = GDELogger::get();
  HttpCommunicator http(&session_, &settings_);
  if (!http.init(&session_, &settings_)) {
    classifyIntoLastError(http.getLastError());
    log.error("", "%s", "failed to init the http downloader to get file Size");
    return false;
  }
  // A local handler keeps this loop's retry counts apart from errorHandler_, whose counters the
  // download itself uses.
  DleErrorHandler rules;  // this query's own counters
  const Clock::time_point start = Clock::now();
  uint64_t size = 0;
  int failures = 0;
  bool answered = false;
  while (!(answered = http.getRemoteFileSize(size))) {
    ++failures;
    const DleErrorEvent event = http.getLastError();
    // Any decision other than DLE_RETRY_NOW, such as a wait or a fatal error, ends the loop at
    // once.
    if (rules.classify(event) != DLE_RETRY_NOW) break;
    log.info(
        "some intermittent error while fetching remote file size. Retrying now. Error code is "
        "%lld and error type is %d",
        static_cast<long long>(event.code), event.kind);
    std::this_thread::sleep_for(kHeadRetryPause);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    // This check comes after the pause. Failures 1 to 4 lead to another request and the fifth
    // stops, so there are at most five requests. The 121 s bound matters only when requests are
    // slow.
    if (failures >= kHeadAttempts || Clock::now() - start >= kHeadRetryTime) {
      log.info(
          "Retry Count: %d reached for retriving file size and total time taken in seconds is "
          "%lld",
          failures, static_cast<long long>(seconds));
      break;
    }
  }
  if (!answered) {
    log.trace("%s", "failed to retrieve the server file Size");
    classifyIntoLastError(http.getLastError());
    return false;
  }
  std::string etag;
  http.getResponseHeaderValue("ETag", etag);
  setResponseHeader("ETag", etag);
  const std::string text = "The value of ETAG for the file is " + etag;
  // Intercepts of type ETAG_VALUE get the text without a terminator; the size passed is its
  // length.
  callIntercept(IDleIntercept::ETAG_VALUE, text.data(), static_cast<unsigned>(text.size()));
  remoteSize_ = size;
  remoteSizeKnown_ = true;
  // A zero-size file cannot be split into ranges, so it goes single stream without the range
  // check.
  if (size == 0) {
    log.trace("%s", "Zero file size obtained from server. Changing to single stream");
    settings_.singleStream = true;
    return true;
  }
  // Segments are used only when the server accepts ranges for this size; otherwise the whole file
  // comes in one stream.
  settings_.singleStream = !http.checkByteRangeAcceptanceByServer(size, false);
  log.trace(
      "Inside retrieveRemoteFileSize. checkByteRangeAcceptanceByServer is completed . Setting "
      "isSingleStreamFileDownload preference to %d",
      settings_.singleStream ? 1 : 0);
  return true;
}

bool DownloadGlobalData::checkFilePart() {
  // Sets startAddress_ and byteCount_ from the requested start s and count n; s 0 with n 0 means
  // the whole file. For size 1000: s 200 with n 0 gives n 800, and s 200 with n 900 fails because
  // 900 exceeds 800.
  const uint64_t s = settings_.prefs.startAddress;
  uint64_t n = settings_.prefs.bytesToDownload;
  const uint64_t size = remoteSize_;
  GDELogger::get().trace(
      "Validating preference for startAddress=%llu and bytesToDownload=%llu for fileSize=%llu",
      ull(s), ull(n), ull(size));
  if (s == 0 && n == 0) {
    startAddress_ = 0;
    byteCount_ = size;
    return true;
  }
  // A single stream can only take the whole file. s 0 with n equal to the size passes; any other
  // part is refused as unsupported.
  if (settings_.singleStream) {
    if (s == 0 && n == size) {
      startAddress_ = 0;
      byteCount_ = n;
      return true;
    }
    setError(ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED, "", 0, true);
    GDELogger::get().info("%s", "File part download is not supported by the server");
    return false;
  }
  if (n == 0) n = size > s ? size - s : 0;
  // size > s also rejects a start at or past the end, and any start at all when the size is 0.
  if (size > s && n <= size - s) {
    startAddress_ = s;
    byteCount_ = n;
    return true;
  }
  setError(ERROR_INVALID_CONFIGURATION, "", 0, true);
  GDELogger::get().trace("%s",
                         "File Part to be downloaded doesn't falls in the range of File size");
  return false;
}

bool DownloadGlobalData::resumeCandidateValid() {
  kivo::Logger& log = GDELogger::get();
  const std::string path = metaFilePath();
  // Each refusal closes and deletes the meta file. The caller then makes fresh files, and the same
  // meta file is never tried again.
  auto refuse = [this, &path, &log](const char* reason) {
    log.warn("", "%s", reason);
    meta_.close();
    int64_t ignored = 0;
    (void)DLEFileUtils::deleteFile(path, ignored);
    return false;
  };
  if (!meta_.open(path)) return refuse("failed to init txpd file in write mode.");
  if (!meta_.checkVersionHeader())
    return refuse("txpd file is not valid. And download should begin from beginning.");
  std::map<std::string, std::string> stored;
  if (!meta_.readHeaders(stored)) return refuse("Failed to get the headers from the txpd file.");
  // The current size, segment size, ETag, URL and part are what TXPDMetaInfo::matches compares
  // with the stored headers.
  const TXPDMetaInfo now{remoteSize_,
                         settings_.prefs.segmentSize,
                         responseHeader("ETag"),
                         settings_.url,
                         startAddress_,
                         byteCount_};
  if (!now.matches(stored))
    return refuse("Headers are invalid in TXPD file. The download would resume from start now.");
  return true;
}

bool DownloadGlobalData::prepareFreshFiles() {
  kivo::Logger& log = GDELogger::get();
  int64_t code = 0;
  const std::string folder = WithoutTrailingSlash(settings_.folder);
  // An empty folder setting skips folder creation.
  if (!settings_.folder.empty() && !DLEFileUtils::directoryExists(folder)) {
    // The outermost missing folder is the one clean-up removes.
    createdFolder_ = folder;
    // Walks up while each parent is missing. For /a/b/c with only /a present, createdFolder_ ends
    // as /a/b.
    for (std::string parent = ParentOf(folder);
         !parent.empty() && !DLEFileUtils::directoryExists(parent); parent = ParentOf(parent))
      createdFolder_ = parent;
    if (!DLEFileUtils::createDirectory(folder, code)) {
      fileSystemErrorIntoLastError(code, folder);
      log.error("", "failed to create a dir - %s on local disk.", folder.c_str());
      return false;
    }
    folderCreated_ = true;
  }
  const std::string part = partFilePath();
  partFileCreated_ = false;
  // An existing part file is kept as it is and only resized below.
  if (!DLEFileUtils::fileExistsAtPath(part)) {
    for (int attempt = 0; attempt < 3 && !partFileCreated_; ++attempt) {
      // The first try has no pause; the second waits 500 ms and the third 1000 ms.
      std::this_thread::sleep_for(kCreatePauses[attempt]);
      partFileCreated_ = DLEFileUtils::createLocalFile(part, code);
      if (!partFileCreated_)
        log.warn("", "Failed to create a file on local disk at %s. Try count: %d.", part.c_str(),
                 attempt + 1);
    }
    if (!partFileCreated_) {
      fileSystemErrorIntoLastError(code, part);
      log.error("", "failed to create a file on local disk at %s.", part.c_str());
      return false;
    }
  }
  for (const auto pause : kExtendPauses) {
    // Sets the part file's length to byteCount_, pausing 500 to 2000 ms after each failed try.
    // After four failures the part file is deleted and the error kept.
    if (DLEFileUtils::truncateFile(part, code, byteCount_)) return true;
    std::this_thread::sleep_for(pause);
  }
  fileSystemErrorIntoLastError(code, part);
  int64_t ignored = 0;
  (void)DLEFileUtils::deleteFile(part, ignored);
  log.error("", "failed to extend the file size of %s upto %llu.", part.c_str(), ull(byteCount_));
  return false;
}

bool DownloadGlobalData::resetMetaFile() {
  kivo::Logger& log = GDELogger::get();
  const std::string path = metaFilePath();
  int64_t code = 0;
  (void)DLEFileUtils::deleteFile(path, code);
  // A meta file that cannot be made only costs the resume: the download
  // goes on without it.
  if (!DLEFileUtils::createLocalFile(path, code)) {
    log.error("", "failed to create a file (%s) on local disk.", path.c_str());
    return false;
  }
  if (!meta_.open(path)) {
    log.error("", "%s", "failed to init txpd file in write mode.");
    return false;
  }
  if (!meta_.writeVersionHeader()) {
    log.error("", "%s", "Failed to write the meta information in the txpd file");
    return false;
  }
  const TXPDMetaInfo info{remoteSize_,
                          settings_.prefs.segmentSize,
                          responseHeader("ETag"),
                          settings_.url,
                          startAddress_,
                          byteCount_};
  if (!meta_.writeTXPDMetaInfoString(info.headers(), info.slotCount())) {
    log.error("", "%s", "Failed to write the txpd headers in the file");
    return false;
  }
  return true;
}

bool DownloadGlobalData::deleteMetaFile() {
  // The file is closed before the delete, so no open handle of meta_ holds it.
  meta_.close();
  int64_t code = 0;
  return DLEFileUtils::deleteFile(metaFilePath(), code);
}

bool DownloadGlobalData::addDLEIntercept(IDleIntercept::InterceptType type,
                                         IDleIntercept* intercept) {
  if (intercept == nullptr) {
    setError(ERROR_INVALID_CONFIGURATION, "target object is null", 0, true);
    GDELogger::get().warn("", "%s",
                          "DownloadGlobalData::addDLEIntercept : invalid param. intercept is null");
    return false;
  }
  std::lock_guard<EngineMutex> hold(interceptLock_);
  // Several intercepts can share a type, and they run in the order they were added.
  intercepts_[type].push_back(intercept);
  return true;
}

int32_t DownloadGlobalData::callIntercept(IDleIntercept::InterceptType type, const void* data,
                                          unsigned size) {
  // The lock is held across every execute call, so intercepts of all types run one at a time.
  std::lock_guard<EngineMutex> hold(interceptLock_);
  const auto found = intercepts_.find(type);
  // With no intercept of this type the answer is 0. Otherwise it is the last intercept's answer,
  // or kStopOtherIntercepts when one stopped the rest.
  if (found == intercepts_.end()) return 0;
  int32_t answer = 0;
  for (IDleIntercept* intercept : found->second) {
    answer = intercept->execute(type, data, size);
    if (answer == kStopOtherIntercepts) break;
  }
  return answer;
}

void DownloadGlobalData::reportError(const DleErrorEvent& event) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  errors_[event.kind].push_back(event);
  // A single stream's error marks its request failed, so resetFailedSingleStreamBytes restarts its
  // byte count.
  if (settings_.singleStream) singleStreamFailed_ = true;
}

int32_t DownloadGlobalData::takeNextError(DleErrorInfo& info, int32_t& kind) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  // Events are grouped by kind in a map, so each call takes the kind with the smallest key.
  if (errors_.empty()) return DLE_NO_ERROR;
  const auto entry = errors_.begin();
  int32_t decision = DLE_NO_ERROR;
  // Each event of the kind is classified in turn and its info copied out. A pause or fatal
  // decision stops there; otherwise the last decision stands. The whole kind is erased either way,
  // so events after the stop go with it.
  for (const DleErrorEvent& event : entry->second) {
    decision = errorHandler_.classify(event);
    errorHandler_.copyError(info);
    if (decision == DLE_PAUSE_AND_REPORT || decision == DLE_FATAL) break;
  }
  // kind is written only when there was an error to act on.
  if (decision != DLE_NO_ERROR) kind = entry->first;
  errors_.erase(entry);
  return decision;
}

void DownloadGlobalData::discardErrors(int32_t kind) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  errors_.erase(kind);
}

void DownloadGlobalData::setError(int32_t type, const std::string& message, int64_t code,
                                  bool retryable) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  // Only these four fields are set; the retry decision and wait seconds keep whatever an earlier
  // error left.
  lastError_.errorType = type;
  lastError_.message = message;
  lastError_.extendedErrorCode = code;
  lastError_.retryable = retryable;
}

void DownloadGlobalData::setLastError(const DleErrorInfo& info) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  lastError_ = info;
}

DleErrorInfo DownloadGlobalData::lastError() {
  std::lock_guard<EngineMutex> hold(errorLock_);
  return lastError_;
}

void DownloadGlobalData::classifyIntoLastError(const DleErrorEvent& event) {
  std::lock_guard<EngineMutex> hold(errorLock_);
  // Classifying updates errorHandler_'s counters as well as the info copied into lastError_.
  errorHandler_.classify(event);
  errorHandler_.copyError(lastError_);
}

void DownloadGlobalData::fileSystemErrorIntoLastError(int64_t code, const std::string& path) {
  DleErrorInfo info;
  // A fresh info is built from the file system code and path, so it replaces the whole last error.
  DleErrorHandler::fileSystemError(code, info, path);
  setLastError(info);
}

bool DownloadGlobalData::createAndAddDownloadingJob(Segment* segment, uint64_t bytesDone,
                                                    bool atFront) {
  if (segment == nullptr) {
    GDELogger::get().trace("%s", "JobPoolContainer::createAndAddDownloadingJob : invalid param");
    return false;
  }
  // A job is numbered by its segment's index.
  auto job = std::make_unique<DownloadJob>(static_cast<uint32_t>(segment->index()));
  if (!job->initialize(this, segment, bytesDone)) return false;
  // atFront puts the job ahead of the download jobs already queued.
  const bool queued = atFront ? jobs_.enqueueJobAtFront(std::move(job), JobPoolContainer::kDownload)
                              : jobs_.enqueueJob(std::move(job), JobPoolContainer::kDownload);
  if (!queued)
    GDELogger::get().trace(
        "%s", "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
  return queued;
}

bool DownloadGlobalData::createAndAddSerializationJob(Segment* segment, uint32_t offsetInSegment,
                                                      uint32_t length, uint64_t fileOffset,
                                                      bool lastChunk) {
  if (segment == nullptr) {
    GDELogger::get().trace("%s", "JobPoolContainer::createAndAddSerializationJob : invalid param");
    return false;
  }
  auto job = std::make_unique<FileSerializerJob>(static_cast<uint32_t>(segment->index()));
  if (!job->initialize(this, segment, offsetInSegment, length, fileOffset, lastChunk)) return false;
  if (!jobs_.enqueueJob(std::move(job), JobPoolContainer::kSerialization)) {
    GDELogger::get().trace(
        "%s", "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
    return false;
  }
  return true;
}

void DownloadGlobalData::createActivityRecords(uint32_t count) {
  std::lock_guard<EngineMutex> hold(activityLock_);
  // Records are keyed 0 to count-1. A thread number outside that range gets a default record the
  // first time operator[] is used on it.
  activity_.clear();
  for (uint32_t i = 0; i < count; ++i) activity_[i] = ThreadActivity();
}

void DownloadGlobalData::noteJobStart(uint32_t thread) {
  std::lock_guard<EngineMutex> hold(activityLock_);
  ThreadActivity& record = activity_[thread];
  record.start = Clock::now();
  // lastData is reset to the clock's epoch, meaning no data has come yet for this job.
  record.lastData = Clock::time_point();
  record.active = true;
}

void DownloadGlobalData::noteJobEnd(uint32_t thread) {
  std::lock_guard<EngineMutex> hold(activityLock_);
  ThreadActivity& record = activity_[thread];
  record.end = Clock::now();
  record.active = false;
}

void DownloadGlobalData::noteThreadActivity(uint32_t thread) {
  std::lock_guard<EngineMutex> hold(activityLock_);
  activity_[thread].lastData = Clock::now();
}

void DownloadGlobalData::addThreadBytes(uint32_t thread, uint64_t bytes) {
  std::lock_guard<EngineMutex> hold(activityLock_);
  activity_[thread].bytes += bytes;
}

void DownloadGlobalData::noteDataReached(uint64_t segment, uint64_t reached) {
  // Only a download the client asked to segment is tracked, even when the size query chose a
  // single stream.
  if (singleStreamAsked_) return;
  std::lock_guard<EngineMutex> hold(errorLock_);
  errorHandler_.noteDataReached(segment, reached);
}

std::map<uint32_t, DownloadGlobalData::ThreadActivity> DownloadGlobalData::activitySnapshot() {
  std::lock_guard<EngineMutex> hold(activityLock_);
  // Returns a copy, so the caller reads it without holding the lock.
  return activity_;
}

bool DownloadGlobalData::targetIsFree(const std::string& destination, const char* verb) {
  // Any file or folder at the destination blocks the finish with ERROR_RENAME_FAILED, so nothing
  // is overwritten.
  if (!AnythingAt(destination)) return true;
  DleErrorInfo info;
  info.errorType = ERROR_RENAME_FAILED;
  info.message = std::string("Failed to ") + verb +
                 " the file as there is already another file with that name present";
  setLastError(info);
  return false;
}

bool DownloadGlobalData::renameToTarget(const std::string& name) {
  const std::string source = partFilePath();
  // An empty name takes the settings' file name. The folder string is joined as it is, with no
  // separator added.
  const std::string destination = settings_.folder + (name.empty() ? settings_.fileName : name);
  if (!targetIsFree(destination, "rename")) return false;
  int64_t code = 0;
  // renameFile takes the destination first and the source second.
  if (DLEFileUtils::renameFile(destination, source, code)) return true;
  // A file system that cannot refuse to replace takes a plain rename; the
  // target was not there a moment ago.
  if (code == EINVAL && KIVOUtils::FileOperations::RenamePathToPath(source, destination))
    return true;
  GDELogger::get().error("", "Failed to rename file %s to %s with error code %lld.", source.c_str(),
                         destination.c_str(), static_cast<long long>(code));
  fileSystemErrorIntoLastError(code, source);
  return false;
}

bool DownloadGlobalData::gunzipToTarget(const std::string& name) {
  kivo::Logger& log = GDELogger::get();
  const std::string source = partFilePath();
  const std::string destination = settings_.folder + (name.empty() ? settings_.fileName : name);
  if (!targetIsFree(destination, "unzip")) return false;
  std::string compressed, inflated;
  int64_t code = 0;
  // The whole part file is read and inflated in memory before the target is written.
  if (!DLEFileUtils::readWholeFile(source, compressed, code)) {
    fileSystemErrorIntoLastError(code, source);
    return false;
  }
  if (!StringUtils::GunzipString(compressed, inflated)) {
    log.error("", "%s", "Failed in Unzipping the gzipped http response");
    setError(ERROR_DOWNLOAD_FILE_INVALID, "The downloaded gzip response could not be inflated.", 0,
             true);
    return false;
  }
  log.info("%s", "successfully unzipped the gzip response");
  if (!DLEFileUtils::writeNewFile(destination, inflated, code)) {
    log.error("", "Failed to write the unzipped file %s.", destination.c_str());
    fileSystemErrorIntoLastError(code, destination);
    return false;
  }
  (void)DLEFileUtils::deleteFile(source, code);
  return true;
}

void DownloadGlobalData::cleanup() {
  kivo::Logger& log = GDELogger::get();
  int64_t code = 0;
  // When this run made a folder, only its outermost new folder is removed, and the part and meta
  // files are not deleted one by one.
  if (folderCreated_) {
    if (!DLEFileUtils::removeItem(createdFolder_, code))
      log.error("", "failed to clean up the created output directory - %s", createdFolder_.c_str());
    return;
  }
  log.trace("%s", "cleaning the output file");
  // The file changed on the server: whoever made the part file, it can
  // never resume.
  if (!DLEFileUtils::deleteFile(partFilePath(), code))
    log.error("", "failed to delete the output file - %s", partFilePath().c_str());
  if (!deleteMetaFile()) log.warn("", "%s", "[WARN] failed to delete the txpd file");
}

void DownloadGlobalData::deleteUnresumablePartFile() {
  // Only a prepared part file with no meta file kept for a resume is deleted.
  if (!partFilePrepared_ || keepsMetaFile()) return;
  int64_t code = 0;
  if (!DLEFileUtils::deleteFile(partFilePath(), code))
    GDELogger::get().error("", "failed to delete the output file - %s", partFilePath().c_str());
}

void DownloadGlobalData::resetSingleStreamBytes() {
  // A single stream starts again from byte 0, so only its count resets; a segmented count is kept.
  if (settings_.singleStream) bytesCompleted_ = 0;
}

void DownloadGlobalData::startSingleStreamRequest() {
  std::lock_guard<EngineMutex> hold(errorLock_);
  // The failure mark and the count are cleared together under errorLock_, the same lock
  // reportError takes when it sets the mark.
  singleStreamFailed_ = false;
  bytesCompleted_ = 0;
}

void DownloadGlobalData::resetFailedSingleStreamBytes() {
  std::lock_guard<EngineMutex> hold(errorLock_);
  if (settings_.singleStream && singleStreamFailed_) bytesCompleted_ = 0;
}

bool DownloadGlobalData::close() {
  // With initialised_ false, the next start needs a new init.
  output_.close();
  jobs_.clear();
  segments_.freeAll();
  meta_.close();
  initialised_ = false;
  return true;
}

std::string DownloadGlobalData::responseHeader(const std::string& name) {
  std::lock_guard<EngineMutex> hold(headersLock_);
  const auto found = responseHeaders_.find(name);
  // A header that was never set reads as empty.
  return found == responseHeaders_.end() ? "" : found->second;
}

void DownloadGlobalData::setResponseHeader(const std::string& name, const std::string& value) {
  std::lock_guard<EngineMutex> hold(headersLock_);
  responseHeaders_[name] = value;
}
