#pragma once

#include <cstdint>
#include <memory>

#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/DleErrorInfo.h"
#include "download/DleTypes.h"
#include "download/IDleIntercept.h"

class FileDownloadManager;

// One download of the engine, as createFileDownloader hands it out: every
// operation is carried out by the download's FileDownloadManager and
// answers a dle_status. The calling order: addIntercept for each type
// wanted, init, optionally getRemoteFileInfo, startDownload, then callbacks
// or getStatus until the status word is complete, finishing failed or fatal
// (or paused after an error the client decides on), getLastError after a
// failure, and closeFileDownloader.
class FileDownloaderHandle {
 public:
  explicit FileDownloaderHandle(std::unique_ptr<FileDownloadManager> manager);
  ~FileDownloaderHandle();  // stops the download
  FileDownloaderHandle(const FileDownloaderHandle&) = delete;
  FileDownloaderHandle& operator=(const FileDownloaderHandle&) = delete;

  // 0; 30 already initialised; -1 the input was refused.
  dle_status init(const DLEInputStruct& input);
  // 0 (a null intercept is refused without changing the answer).
  dle_status addIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  // 0; 30 running; -4 not initialised; -1 preparation failed; -2 planning
  // failed.
  dle_status startDownload();
  // 0; 10 not running; -4.
  dle_status pause();
  // 0 (also when not paused); -2 the ETag could not be read; -999 the file
  // changed on the server; -4.
  dle_status resume();
  // 0.
  dle_status stop();
  // 0; 20 running; -4.
  dle_status setPreferences(const DLEPrefStruct& preferences);
  // 0 with the remote size and 1 when ranged segments are possible; -2; -4.
  dle_status getRemoteFileInfo(uint64_t& size, uint8_t& ranges);
  // 0; 10 not initialised.
  dle_status getStatus(DleStatusRecord& status);
  // 0.
  dle_status getLastError(DleErrorInfo& error);

 private:
  std::unique_ptr<FileDownloadManager> manager_;
};
