#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/IDleIntercept.h"
#include "packages/ValidatorBase.h"

class FileDownloaderHandle;

namespace oravo::PackageDownloadManager {

class FileExtractManager;

// Where a FileDownloader is in the life of its current file.
enum FileDownloaderState : int32_t {
  FD_STATE_NONE = 0,         // no engine download (constructed or closed)
  FD_STATE_CREATED = 1,      // engine download made
  FD_STATE_INITIALISED = 2,  // engine download initialised, callbacks registered
  FD_STATE_READY = 3,        // remote size known (or one stream): may start
  FD_STATE_DOWNLOADING = 4,
  FD_STATE_PAUSED = 5,
  FD_STATE_RETRYABLE_ERROR = 7,
  FD_STATE_FATAL_ERROR = 8,
  FD_STATE_COMPLETE = 9,
};

// The package manager's adapter over the download engine: one file at a
// time into a folder, walked through the engine's creation, initialisation,
// size query, start, pause, resume and close. As the engine's intercept it
// checks each segment against the validator before it is written and tells
// the extractor of each segment written.
//
// The manager thread calls the operations; the engine's threads call
// execute. The state, the byte counts and the last error are atomic; the
// error callback stores the error before the error state, so whoever sees
// state 7 or 8 reads that error.
class FileDownloader : public IDleIntercept {
 public:
  FileDownloader() = default;
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;
  // Stops and closes a live engine download; drops the engine reference.
  ~FileDownloader() override;

  // Sets the file's URL, folder and name and takes a reference on the
  // process's engine library (once per downloader); false when the library
  // cannot be made.
  [[nodiscard]] bool initialize(const std::string& url, const std::string& folder,
                                const std::string& fileName);
  void setDownloadPreferences(const DLEPrefStruct& preferences);
  // Stores the validator (not owned) and makes the download's segment size
  // its segment size. Answers the previous one, null when it is set again.
  ValidatorBase* setValidator(ValidatorBase* validator);
  void setExtractor(FileExtractManager* extractor) { extractor_ = extractor; }
  // Stored in the preferences, and handed to a live engine download.
  void setProxyCredentials(const std::string& user, const std::string& password);
  void setTotalSize(uint64_t size) { totalSize_ = size; }

  // Creates, initialises and sizes the engine download (states 0 to 3).
  [[nodiscard]] bool performPreDownloadSteps();
  [[nodiscard]] bool start();
  bool pause();
  bool resume();
  // Stops and closes the engine download, back to state 0; false when there
  // was none.
  bool closeDownloader();

  FileDownloaderState getCurrentState() const { return state_.load(); }
  bool isDownloaderInitialized() const { return initialised_; }
  // Downloaded x 100 / total size; 0 before the size is known.
  float getProgressPercentage() const;
  // True for status 0; otherwise the engine's last error is stored.
  bool fetchErrorState(int32_t status);
  int32_t getErrorType() const { return errorType_.load(); }
  int64_t getExtendedErrorCode() const { return extendedErrorCode_.load(); }
  bool isErrorResumable() const { return retryable_.load(); }
  const std::string& getURL() const { return input_.serverFullPath; }
  uint32_t getSegmentSize() const { return static_cast<uint32_t>(preferences_.segmentSize); }

  int32_t execute(InterceptType type, const void* data, unsigned size) override;

 private:
  void recordLastError();
  void releaseLibrary();

  FileDownloaderHandle* engine_ = nullptr;  // owned; null when none
  DLEInputStruct input_;
  std::atomic<uint64_t> totalSize_{0};
  std::atomic<uint64_t> downloaded_{0};
  bool initialised_ = false;
  bool segmented_ = false;
  std::atomic<FileDownloaderState> state_{FD_STATE_NONE};
  DLEPrefStruct preferences_;
  ValidatorBase* validator_ = nullptr;
  FileExtractManager* extractor_ = nullptr;
  std::atomic<int32_t> errorType_{0};
  std::atomic<int64_t> extendedErrorCode_{0};
  std::atomic<bool> retryable_{true};
  bool holdsLibrary_ = false;  // this downloader counts among the library's users
};

}  // namespace oravo::PackageDownloadManager
