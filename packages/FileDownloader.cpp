/*
 * Runs one file download on the download engine, moving it through creation, initialisation, size
 * query, start, pause, resume and close. initialize takes a counted share of a process-wide engine
 * library, and the last downloader to release it frees it. The engine's threads call execute,
 * which checks each segment against the validator, tells the extractor of each written segment,
 * and stores progress, completion and errors in atomic fields that the manager thread reads. A
 * mutex guards the library pointer and its user count across all downloaders.
 */
#include "packages/FileDownloader.h"

#include <mutex>

#include "download/DleErrorInfo.h"
#include "download/DownloadEngine.h"
#include "download/FileDownloaderHandle.h"
#include "packages/FileExtractManager.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

constexpr char kField[] = "PDMWorkflowManager";
// Handed back to the engine when a callback arrives with no data or with a record shorter than its
// type.
constexpr int32_t kNoData = -7;
// Handed back to the engine when the validator rejects a segment.
constexpr int32_t kSegmentInvalid = -5;

// The process's engine library reference and the downloaders that use it.
std::mutex gdeLibRefLock;
DleLibRef* gdeLibRef = nullptr;       // guarded by gdeLibRefLock
int numberOfGDELibraryReference = 0;  // guarded by gdeLibRefLock

}  // namespace

FileDownloader::~FileDownloader() {
  // Either flag is checked because a downloader can hold an engine download in the created or
  // initialised state before initialised_ is set. The engine is closed before the library
  // reference is dropped.
  if (initialised_ || state_ != FD_STATE_NONE) (void)closeDownloader();
  releaseLibrary();
}

bool FileDownloader::initialize(const std::string& url, const std::string& folder,
                                const std::string& fileName) {
  input_.serverFullPath = url;
  input_.targetDirectory = folder;
  input_.targetFileName = fileName;
  // The lock is held across creation, so two downloaders cannot both make the library and the
  // count changes one at a time.
  std::lock_guard<std::mutex> hold(gdeLibRefLock);
  if (gdeLibRef == nullptr) {
    const dle_status made = initDownloadLibRef(&gdeLibRef);
    // When creation fails, holdsLibrary_ stays false, so releaseLibrary later has nothing to undo.
    if (made != DLE_SUCCESS && made != DLE_ALREADY_DONE) return false;
  }
  // A second initialize on the same downloader, for another file, does not count it twice.
  if (!holdsLibrary_) {
    holdsLibrary_ = true;
    ++numberOfGDELibraryReference;
  }
  return true;
}

void FileDownloader::releaseLibrary() {
  std::lock_guard<std::mutex> hold(gdeLibRefLock);
  if (!holdsLibrary_) return;
  holdsLibrary_ = false;
  // The library is freed only when the last holder leaves. With two downloaders the count goes
  // from 2 to 1 on the first release and from 1 to 0, freeing it, on the second.
  if (--numberOfGDELibraryReference == 0 && gdeLibRef != nullptr)
    (void)freeDownloadLibRef(&gdeLibRef);
}

void FileDownloader::setDownloadPreferences(const DLEPrefStruct& preferences) {
  preferences_ = preferences;
}

ValidatorBase* FileDownloader::setValidator(ValidatorBase* validator) {
  // Setting the same validator again answers null, so a caller that frees the previous validator
  // never frees the one in use.
  ValidatorBase* previous = validator_ == validator ? nullptr : validator_;
  validator_ = validator;
  // The download's segments then line up with the segments the validator holds signatures for.
  if (validator != nullptr) preferences_.segmentSize = validator->getSegmentSize();
  return previous;
}

void FileDownloader::setProxyCredentials(const std::string& user, const std::string& password) {
  preferences_.proxyUser = user;
  preferences_.proxyPassword = password;
  // Without a live engine download, the credentials reach the engine only when
  // performPreDownloadSteps copies the preferences into input_.
  if (engine_ != nullptr) (void)engine_->setPreferences(preferences_);
}

bool FileDownloader::performPreDownloadSteps() {
  // Each step starts from the state already reached, so calling again after a failure repeats only
  // the steps that are left.
  if (state_ >= FD_STATE_READY) {
    initialised_ = true;
    return true;
  }
  if (state_ == FD_STATE_NONE) {
    std::lock_guard<std::mutex> hold(gdeLibRefLock);
    // Creation uses the shared library reference, hence the lock.
    if (!fetchErrorState(createFileDownloader(&gdeLibRef, &engine_))) return false;
    state_ = FD_STATE_CREATED;
  }
  if (state_ == FD_STATE_CREATED) {
    input_.resumeData = true;
    // The preferences are copied only here; later calls to setDownloadPreferences do not reach
    // this engine download.
    input_.prefs = preferences_;
    // Registers this object for the four callback types that execute handles.
    for (const InterceptType type : {PROGRESS, SEGMENT_VALIDATE, SEGMENT_WRITTEN, ERROR_REPORT})
      (void)engine_->addIntercept(type, this);
    if (!fetchErrorState(engine_->init(input_))) return false;
    state_ = FD_STATE_INITIALISED;
  }
  // A single stream skips the size query, so totalSize_ stays 0 unless setTotalSize is called, and
  // progress reads 0.
  if (!preferences_.singleStream) {
    uint64_t size = 0;
    uint8_t ranges = 0;
    if (!fetchErrorState(engine_->getRemoteFileInfo(size, ranges))) return false;
    totalSize_ = size;
    segmented_ = ranges != 0;
  }
  state_ = FD_STATE_READY;
  initialised_ = true;
  return true;
}

// The state moves before the engine is asked: the engine's own thread may
// report the end before the call returns, and that report must stay.
bool FileDownloader::start() {
  // start needs a successful performPreDownloadSteps first.
  if (!initialised_ || engine_ == nullptr) return false;
  state_ = FD_STATE_DOWNLOADING;
  if (fetchErrorState(engine_->startDownload())) return true;
  // On failure the state goes back to READY only if it is still DOWNLOADING, so an error state set
  // by a callback in the meantime is kept.
  FileDownloaderState downloading = FD_STATE_DOWNLOADING;
  (void)state_.compare_exchange_strong(downloading, FD_STATE_READY);
  return false;
}

bool FileDownloader::pause() {
  if (!initialised_ || engine_ == nullptr) {
    PackageLog::Info("FileDownload is not initialized. So, cannot pause it");
    return false;
  }
  if (!fetchErrorState(engine_->pause())) {
    PackageLog::Info("Could not pause the download");
    return false;
  }
  PackageLog::Info("Download Paused");
  // An end the engine reported meanwhile stays.
  FileDownloaderState downloading = FD_STATE_DOWNLOADING;
  (void)state_.compare_exchange_strong(downloading, FD_STATE_PAUSED);
  return true;
}

bool FileDownloader::resume() {
  if (!initialised_ || engine_ == nullptr) {
    PackageLog::Info("Download could not be resumed isInitialize=false");
    return false;
  }
  state_ = FD_STATE_DOWNLOADING;  // before the engine is asked, as in start()
  if (!fetchErrorState(engine_->resume())) {
    PackageLog::Warn(kField, "Download could not be resumed");
    // The failure state follows retryable_ from the error that fetchErrorState just recorded.
    state_ = retryable_ ? FD_STATE_RETRYABLE_ERROR : FD_STATE_FATAL_ERROR;
    return false;
  }
  PackageLog::Trace("Download Resumed");
  return true;
}

bool FileDownloader::closeDownloader() {
  // With nothing to close it answers false, so a second close in a row answers false.
  if (engine_ == nullptr && !initialised_ && state_ == FD_STATE_NONE) return false;
  if (engine_ != nullptr) {
    (void)engine_->stop();
    (void)closeFileDownloader(&engine_);
    engine_ = nullptr;
  }
  initialised_ = false;
  state_ = FD_STATE_NONE;
  // The counts are reset so progress reads 0 until the next file reports.
  totalSize_ = 0;
  downloaded_ = 0;
  return true;
}

float FileDownloader::getProgressPercentage() const {
  // total is read once, so the zero check and the division use the same value. For example, 655483
  // of 655483 bytes gives 100.
  const uint64_t total = totalSize_;
  if (!initialised_ || total == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(downloaded_) * 100.0 / static_cast<double>(total));
}

bool FileDownloader::fetchErrorState(int32_t status) {
  if (status == DLE_SUCCESS) return true;
  recordLastError();
  return false;
}

void FileDownloader::recordLastError() {
  DleErrorInfo error;
  if (engine_ != nullptr) {
    (void)engine_->getLastError(error);
  } else {
    // No download could be made to ask.
    error.errorType = ERROR_UNKNOWN;
    // The download's error fields are overwritten here too, as unknown and not retryable.
    error.retryable = false;
  }
  errorType_ = error.errorType;
  extendedErrorCode_ = error.extendedErrorCode;
  retryable_ = error.retryable;
}

int32_t FileDownloader::execute(InterceptType type, const void* data, unsigned size) {
  // Null or empty data is turned away before any cast.
  if (data == nullptr || size == 0) return kNoData;
  switch (type) {
    case SEGMENT_VALIDATE: {
      // The size is checked before the cast, so a short record is never read past its end.
      if (size < sizeof(DleSegmentRecord)) return kNoData;
      const auto* segment = static_cast<const DleSegmentRecord*>(data);
      if (validator_ != nullptr &&
          !validator_->isSegmentValid(segment->bytes, static_cast<unsigned>(segment->size),
                                      static_cast<unsigned>(segment->index))) {
        PackageLog::Error(kField, "Segment %d of size %d is Invalid",
                          static_cast<int>(segment->index), static_cast<int>(segment->size));
        return kSegmentInvalid;
      }
      return 0;
    }
    case SEGMENT_WRITTEN:
      if (size < sizeof(DleSegmentRecord)) return kNoData;
      // The extractor gets the index of each segment written.
      if (extractor_ != nullptr)
        extractor_->addSegmentInfo(
            static_cast<int>(static_cast<const DleSegmentRecord*>(data)->index));
      return 0;
    case ERROR_REPORT: {
      if (size < sizeof(DleErrorRecord)) return kNoData;
      const auto* error = static_cast<const DleErrorRecord*>(data);
      errorType_ = error->errorType;
      extendedErrorCode_ = error->extendedErrorCode;
      retryable_ = error->retryable != 0;
      if (error->retryable != 0) {
        PackageLog::Warn(kField,
                         "A user retryable error has occured while downloading the file. "
                         "errotType = %d extendedErrorCode = %d",
                         error->errorType, static_cast<int>(error->extendedErrorCode));
        // The state is stored last, after the error fields above.
        state_ = FD_STATE_RETRYABLE_ERROR;
      } else {
        PackageLog::Error(kField, "Fatal error has occured. errotType = %d extendedErrorCode = %d",
                          error->errorType, static_cast<int>(error->extendedErrorCode));
        state_ = FD_STATE_FATAL_ERROR;
      }
      return 0;
    }
    case PROGRESS: {
      if (size < sizeof(DleStatusRecord)) return kNoData;
      const auto* status = static_cast<const DleStatusRecord*>(data);
      // The byte count is stored on every report. On completion the extractor is told before the
      // state becomes COMPLETE.
      downloaded_ = status->bytesCompleted;
      if (status->status == DLE_STATUS_COMPLETE) {
        if (extractor_ != nullptr) extractor_->downloadComplete();
        state_ = FD_STATE_COMPLETE;
      }
      return 0;
    }
    // Other callback types are accepted and ignored.
    default:
      return 0;
  }
}

}  // namespace oravo::PackageDownloadManager
