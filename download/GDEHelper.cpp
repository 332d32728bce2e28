/*
 * Fetches one small file through the download engine into a string, blocking the caller until the
 * download completes, fails or the bound passes. init takes a downloader built on a library
 * reference that every helper in the process shares, and it keeps a copy of the input. download
 * points that input at a new folder and file name under the temporary folder. runDownload starts
 * the engine and polls its status every 10 ms, and the file is read back before its folder is
 * removed. lastError_ holds the reason for the latest failure, which getErrorCodes reads, and
 * download does nothing until an init has succeeded.
 */
#include "download/GDEHelper.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "download/DLEFileUtils.h"
#include "download/DownloadEngine.h"
#include "download/FileDownloaderHandle.h"
#include "download/GDEFetchFolder.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/NativeCriticalSection.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/WellKnownFolders.h"

namespace {

constexpr char kComponent[] = "GDEHelper";
// The download's status is looked at every 10 ms.
constexpr auto kStatusPoll = std::chrono::milliseconds(10);
// The download failed, or its file could not be read.
constexpr int32_t kDownloadFailed = -999;

// The library reference every GDEHelper shares, made once and never freed.
DleLibRef* g_sharedLibRef = nullptr;  // guarded by g_libRefSection
KIVOUtils::NativeCriticalSection g_libRefSection;

}  // namespace

GDEHelper::~GDEHelper() { closeHandle(); }

// Called before each init and from the destructor; it does nothing while no downloader is held.
void GDEHelper::closeHandle() {
  if (handle_ == nullptr) return;
  handle_->stop();
  closeFileDownloader(&handle_);
}

int32_t GDEHelper::init(const DLEInputStruct& input) {
  // A helper that is initialised again drops its earlier downloader first, so it holds one at a
  // time.
  closeHandle();
  DleLibRef* ref = nullptr;
  {
    KIVOUtils::AutoAcquireCriticalSection hold(g_libRefSection);
    // Only the first init in the process makes the reference, and later ones from any helper reuse
    // it. A failed attempt is only logged: init goes on, and its result comes from
    // createFileDownloader.
    if (g_sharedLibRef == nullptr) {
      if (const dle_status made = initDownloadLibRef(&g_sharedLibRef); made != DLE_SUCCESS)
        LogComponent(kivo::WARN, kComponent, "",
                     "Unable to create the dle lib ref. Error code - %d", made);
    }
    ref = g_sharedLibRef;
  }
  if (const dle_status created = createFileDownloader(&ref, &handle_); created != DLE_SUCCESS) {
    LogComponent(kivo::WARN, kComponent, "",
                 "Unable to create the file downloader object. Error code - %d", created);
    closeHandle();
    return created;
  }
  // The input is stored only once the downloader exists; each download call rewrites its target
  // fields.
  initialised_ = true;
  input_ = input;
  return DLE_SUCCESS;
}

int32_t GDEHelper::download(std::string& content) {
  if (!initialised_) return DLE_NOT_INITIALIZED;
  std::string temporaryFolder, folder, name;
  // Without a temporary folder, or a new folder under it, download gives -999 before anything is
  // fetched.
  if (!KIVOUtils::WellKnownFolders::GetDirectoryPath(KIVOUtils::WellKnownFolders::TEMP_FOLDER,
                                                     temporaryFolder))
    return kDownloadFailed;
  if (!GDEFetchFolder::Make(temporaryFolder, folder)) return kDownloadFailed;
  // A new GUID name on each call means that two rounds on one helper never share a file.
  StringUtils::GUIDString(name);
  input_.targetDirectory = folder;
  input_.targetFileName = name;
  const std::string local = folder + "/" + name;
  int32_t result = runDownload();
  int64_t code = 0;
  // The file is read only after a successful download. Its read code is not kept, so lastError_
  // says nothing about a read failure.
  if (result == DLE_SUCCESS && !DLEFileUtils::readWholeFile(local, content, code))
    result = kDownloadFailed;
  // Each download has a new name and never resumes: a failed one's part
  // files would only pile up.
  GDEFetchFolder::Remove(folder);
  return result;
}

int32_t GDEHelper::runDownload() {
  // The handle is initialised again with the current input on every call, so each download starts
  // fresh with its new target. An init failure is logged but leaves lastError_ as it was; a start
  // failure refreshes it.
  int32_t result = handle_->init(input_);
  if (result != DLE_SUCCESS) {
    LogComponent(kivo::ERROR, kComponent, "",
                 "Failed to init the file downloader object. Error code - %d", result);
  } else if ((result = handle_->startDownload()) != DLE_SUCCESS) {
    LogComponent(kivo::ERROR, kComponent, "",
                 "Failed to start the download operation. Error code - %d", result);
    handle_->getLastError(lastError_);
  } else {
    // The bound counts from a successful start. With the default of 600 s and 10 ms polls, that is
    // at most about 60 000 status reads.
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    DleStatusRecord status{0, 0, DLE_STATUS_STOPPED};
    while (true) {
      std::this_thread::sleep_for(kStatusPoll);
      handle_->getStatus(status);
      if (status.status == DLE_STATUS_COMPLETE) break;
      // Paused: the engine hands an error to its client, which counts as a
      // failure here.
      if (status.status == DLE_STATUS_FINISHING_FAILED || status.status == DLE_STATUS_FATAL_ERROR ||
          status.status == DLE_STATUS_PAUSED) {
        result = kDownloadFailed;
        handle_->getLastError(lastError_);
        break;
      }
      // The deadline is checked after the status, so a download that completes within the last
      // interval still succeeds.
      if (std::chrono::steady_clock::now() >= deadline) {
        LogComponent(kivo::ERROR, kComponent, "", "%s", "The download did not end in time");
        result = kDownloadFailed;
        // The engine reports no error here, so lastError_ is reset and filled by hand;
        // getErrorCodes then gives ERROR_SERVER_UNRESPONSIVE and ETIMEDOUT.
        lastError_ = DleErrorInfo();
        lastError_.errorType = ERROR_SERVER_UNRESPONSIVE;
        lastError_.extendedErrorCode = ETIMEDOUT;
        lastError_.message = "The download did not end in time.";
        break;
      }
    }
  }
  // stop runs on every path, success included, before download reads the file and removes its
  // folder.
  handle_->stop();
  return result;
}

void GDEHelper::getErrorCodes(int32_t& errorType, int32_t& extendedCode) const {
  errorType = lastError_.errorType;
  // Only the low 32 bits of the 64-bit extended code are kept.
  extendedCode = static_cast<int32_t>(lastError_.extendedErrorCode);
}
