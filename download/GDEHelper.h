#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "download/DLEInputStruct.h"
#include "download/DleErrorInfo.h"

class FileDownloaderHandle;

// Downloads one small file through the engine's function interface and
// hands its content back as text, blocking the calling thread until the
// download ends, or at most `bound`. Every GDEHelper shares one engine library reference, made
// on the first init (under a process-wide lock) and never freed. Logs
// through the program-wide log function as "GDEHelper". One thread uses an
// object at a time.
class GDEHelper {
 public:
  // The longest wait for one file. The helper's downloads are single
  // streams, which the engine gives up on a silent server only at its
  // thirteenth 60 s time-out without data (twelve retries, 13 minutes), and
  // a server that trickles could hold it longer still: this bound ends both
  // first.
  static constexpr std::chrono::seconds kDownloadBound{600};

  explicit GDEHelper(std::chrono::milliseconds bound = kDownloadBound) : bound_(bound) {}
  ~GDEHelper();  // stops and closes the download
  GDEHelper(const GDEHelper&) = delete;
  GDEHelper& operator=(const GDEHelper&) = delete;

  // Takes a copy of `input` (the URL in serverFullPath) and a new engine
  // download, replacing one made before: 0, or the engine's code from
  // making the library reference or the download.
  int32_t init(const DLEInputStruct& input);
  // The file's content: 0; -4 before a successful init; -999 when the
  // download failed or did not end within the bound (the reason in
  // getErrorCodes: -45 with ETIMEDOUT for the bound) or its file could not
  // be read; the engine's code when the download refused init or start. Each
  // call downloads into a new folder of the temporary folder
  // (GDEFetchFolder), removed with what it holds once the download ended.
  int32_t download(std::string& content);
  // The error type and the low 32 bits of the extended code of the last
  // failure.
  void getErrorCodes(int32_t& errorType, int32_t& extendedCode) const;

 private:
  int32_t runDownload();
  void closeHandle();

  const std::chrono::milliseconds bound_;
  DLEInputStruct input_;
  FileDownloaderHandle* handle_ = nullptr;
  bool initialised_ = false;
  DleErrorInfo lastError_;
};
