#include "download/DownloadEngine.h"

#include <memory>
#include <new>

#include "download/FileDownloadManager.h"
#include "download/FileDownloaderHandle.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

// Any non-null token will do; the reference holds no engine state.
struct DleLibRef {
  int unused = 0;
};

namespace {

constexpr char kEngineVersion[] = "4.0.0.159";

}  // namespace

dle_status initDownloadLibRef(DleLibRef** ref) {
  kivo::Logger& log = GDELogger::get();
  log.info("%s", "*******************start of Download****************");
  log.info("GDE Version is %s", kEngineVersion);
  if (ref == nullptr) return DLE_INVALID_PARAM;
  if (*ref != nullptr) {
    log.trace("%s", "lib ref already initialized");
    return DLE_ALREADY_DONE;
  }
  DleLibRef* made = new (std::nothrow) DleLibRef();
  if (made == nullptr) return DLE_FAILURE;
  GDELogger::addUser();
  *ref = made;
  return DLE_SUCCESS;
}

dle_status freeDownloadLibRef(DleLibRef** ref) {
  GDELogger::get().info("%s", "*******************End****************\n\n");
  if (ref == nullptr || *ref == nullptr) return DLE_INVALID_PARAM;
  delete *ref;
  *ref = nullptr;
  GDELogger::removeUser();
  return DLE_SUCCESS;
}

dle_status createFileDownloader(DleLibRef** ref, FileDownloaderHandle** handle) {
  kivo::Logger& log = GDELogger::get();
  if (ref == nullptr || *ref == nullptr || handle == nullptr) {
    log.warn("", "%s", "createFileDownloader: invalid param");
    return DLE_INVALID_PARAM;
  }
  if (*handle != nullptr) return DLE_ALREADY_DONE;
  std::unique_ptr<FileDownloadManager> manager(new (std::nothrow) FileDownloadManager());
  FileDownloaderHandle* made =
      manager ? new (std::nothrow) FileDownloaderHandle(std::move(manager)) : nullptr;
  if (made == nullptr) {
    *handle = nullptr;
    log.warn("", "%s", "failed to create file downloader");
    return DLE_FAILURE;
  }
  *handle = made;
  return DLE_SUCCESS;
}

dle_status closeFileDownloader(FileDownloaderHandle** handle) {
  if (handle == nullptr || *handle == nullptr) {
    GDELogger::get().warn("", "%s", "closeFileDownloader: invalid param");
    return DLE_INVALID_PARAM;
  }
  const dle_status stopped = (*handle)->stop();
  delete *handle;
  *handle = nullptr;
  return stopped;
}
