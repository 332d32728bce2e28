/*
 * Drives one package download. startWorkflow generates the workflow, puts per-operation folders
 * and URLs into the shared AssetGlobalData, and starts a thread that steps the state machine
 * through the executor every 100 ms. The thread stops when the machine reports it is finished or
 * the status gains an end bit. Client calls and the worker share status_ and data_ under one
 * recursive mutex, which the worker releases between steps. Downloader errors are mapped to
 * package-manager error types, stored with component codes and announced through the intercept.
 */
#include "packages/AssetDownloadManager.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "download/DleTypes.h"
#include "foundation/utils/ErrorUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"
#include "packages/PDMState.h"
#include "packages/PDMWorkflowManager.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

constexpr char kField[] = "PackageDownloadManager";
// Used both for the delay before the first step and for the pause between steps.
constexpr auto kStepPeriod = std::chrono::milliseconds(100);

// Cancel and pause touch the downloader only while one of these download states is current.
bool IsDownloadState(int state) {
  return state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION ||
         state == DOWNLOAD_ASSET_BITS;
}

// The rename failure is logged and counted as a file-system error. The listed network and disk
// errors keep their value, and anything else becomes PDM_ERROR_DOWNLOAD_OTHER.
int32_t ErrorTypeOfEngine(int32_t engineType) {
  switch (engineType) {
    case ERROR_RENAME_FAILED:
      PackageLog::Info(
          "File already exist. This should not happen because packages is downloaded in new "
          "GUID folder and file is send by client so should not be there already.");
      return PDM_ERROR_FILE_SYSTEM;
    case ERROR_PATH_TOO_LONG:
    case ERROR_BAD_PATH_NAME:
    case ERROR_FILE_HANDLING:
      return PDM_ERROR_FILE_SYSTEM;
    case ERROR_DOWNLOAD_FILE_INVALID:
    case ERROR_NETWORK_UNAVAILABLE:
    case ERROR_SERVER_UNRESPONSIVE:
    case ERROR_OUTPUT_DISK_FULL:
    case ERROR_WRITE_PERMISSION:
    case ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED:
    case ERROR_INVALID_CONFIGURATION:
    case ERROR_PROXY_AUTHENTICATION_REQUIRED:
    case ERROR_HTTP_INVALID_URL:
      return engineType;  // the package manager's types carry the same values
    default:
      return PDM_ERROR_DOWNLOAD_OTHER;
  }
}

}  // namespace

// The downloader holds a raw pointer to the extractor. The destructor clears it before the
// extractor is destroyed.
AssetDownloadManager::AssetDownloadManager()
    : extractor_(std::make_unique<FileExtractManager>(data_)) {
  downloader_.setExtractor(extractor_.get());
}

// Closing first cancels a running download and sets the idle status before the join. The
// downloader is closed after the join and before the extractor is dropped.
AssetDownloadManager::~AssetDownloadManager() {
  (void)closeWorkflow();
  PackageLog::Trace("Workflow closed, waiting for manager thread.");
  joinThread();
  // The downloader tells the extractor of segments until it is closed.
  (void)downloader_.closeDownloader();
  downloader_.setExtractor(nullptr);
  extractor_.reset();
}

void AssetDownloadManager::joinThread() {
  // Clearing the flag makes a second call, from startWorkflow or the destructor, do nothing.
  if (!threadStarted_) return;
  int result = 0;
  if (!thread_.waitForFinish(&result))
    PackageLog::Warn(kField, "Failed to wait for the thread. Error Code : %d", result);
  threadStarted_ = false;
}

void AssetDownloadManager::setStatus(int32_t status) {
  status_ = status;
  // Mirrors the status into the progress struct, so getCurrentProgress reports it.
  data_.progress().status = status;
}

int AssetDownloadManager::initialize(const PDMInputStruct& input) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return data_.initialize(input);
}

int AssetDownloadManager::startWorkflow() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!data_.IsDataInitialized()) return -40;
    // A run starts only from a status carrying an end bit.
    if ((status_ & kPDMEndMask) == 0) {
      PackageLog::Info("PDM is either running already or closed");
      return 30;
    }
  }
  // A previous run's thread has seen its end status; it is joined outside
  // the lock it may still be leaving.
  joinThread();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The generator is given this manager so it can build the workflow against it.
  if (!generator_.generateWorkflow(this)) {
    PackageLog::Error(kField, "Failed to generate workflow");
    return -1;
  }
  (void)setMetaDataForTheWorkflow();
  // Running before the thread exists, so a close that comes first cancels it.
  const int32_t before = status_;
  setStatus(PDM_STATUS_RUNNING);
  if (!thread_.createNativeThread(&AssetDownloadManager::ManagerThreadProc, this)) {
    // Restoring the earlier status lets a later startWorkflow pass the end-bit check again.
    setStatus(before);
    PackageLog::Error(kField, "Could not make manager thread");
    PackageLog::Error(kField, "Failed to run the thread for the workflow");
    return -1;
  }
  threadStarted_ = true;
  return 0;
}

bool AssetDownloadManager::setMetaDataForTheWorkflow() {
  const PDMInputStruct& request = data_.request();
  // The base URL drops the last segment, so "x/y/m.xml" gives "x/y". Without a slash, the whole
  // URL is used.
  const size_t slash = request.initiatorURL.rfind('/');
  data_.baseURL =
      slash == std::string::npos ? request.initiatorURL : request.initiatorURL.substr(0, slash);
  switch (request.operationType) {
    case PDM_OPERATION_FULL_PACKAGE: {
      data_.manifestURL = request.initiatorURL;
      // A new start goes on where the states left their files: in the folder
      // an earlier start made, the one the destructor removes.
      std::error_code ignored;
      const std::string& earlier = data_.temporaryFolder();
      // symlink_status does not follow a link, and an error through `ignored` counts as no folder,
      // so a fresh one is made.
      if (!earlier.empty() &&
          std::filesystem::is_directory(std::filesystem::symlink_status(earlier, ignored))) {
        data_.operationFolder = earlier;
        return true;
      }
      std::string folder, guid;
      if (!KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::TEMP_FOLDER, folder)) {
        PackageLog::Error(kField, "Failed to get temp location for download operations");
        return false;
      }
      if (!StringUtils::GUIDString(guid) || guid.empty()) {
        PackageLog::Error(kField, "Failed to generate GUIDString for download operations");
        return false;
      }
      PackageLog::Trace("GUID String generated for download operations is %s", guid.c_str());
      // The new folder is the temp folder joined with a fresh GUID, so each start that does not
      // reuse a folder gets its own.
      KIVOUtils::FileUtils::AppendPath(folder, guid);
      if (!KIVOUtils::FileUtils::CreateDirectoryAtPathEx(folder, nullptr, false)) {
        PackageLog::Error(kField, "Failed to create directory at %s", folder.c_str());
        return false;
      }
      data_.setTemporaryFolder(folder);
      data_.operationFolder = folder;
      return true;
    }
    case PDM_OPERATION_SINGLE_FILE: {
      if (!KIVOUtils::FileUtils::PathExists(request.operationURL)) {
        PackageLog::Trace("operation location does not exist so making one.");
        if (!KIVOUtils::FileUtils::CreateDirectoryAtPathEx(request.operationURL, nullptr, false)) {
          PackageLog::Error(kField, "Filed to create directory at path: %s",
                            request.operationURL.c_str());
          return false;
        }
      }
      data_.assetURL = request.initiatorURL;
      data_.operationFolder = request.operationURL;
      data_.assetFileName = request.targetFileName;
      // Without a target name, the file name is taken from the asset URL.
      if (data_.assetFileName.empty())
        AssetGlobalData::getFileNameFromURL(data_.assetURL, data_.assetFileName);
      data_.localAssetPath = data_.operationFolder + "/" + data_.assetFileName;
      return true;
    }
    case PDM_OPERATION_MANIFEST_DATA:
    case PDM_OPERATION_OVERLAPPED_EXTRACTION:
      // These two types require the operation folder to exist already and never create it.
      if (!KIVOUtils::FileUtils::PathExists(request.operationURL)) {
        PackageLog::Trace("operation location does not exist.");
        return false;
      }
      data_.manifestText = request.initiatorData;
      data_.operationFolder = request.operationURL;
      return true;
    default:
      // Other operation types need no metadata and succeed.
      return true;
  }
}

// Thread entry point: the void pointer is the manager passed to createNativeThread.
void AssetDownloadManager::ManagerThreadProc(void* manager) {
  static_cast<AssetDownloadManager*>(manager)->runStates();
}

void AssetDownloadManager::runStates() {
  PDMWorkflowManager states;
  // Sleeps once before taking the lock.
  std::this_thread::sleep_for(kStepPeriod);
  std::unique_lock<std::recursive_mutex> hold(lock_);
  while (true) {
    if ((status_ & kPDMEndMask) != 0) return;
    // A held status skips the step but keeps the loop alive. A result of 1 from the executor means
    // the machine has finished.
    if ((status_ & kPDMHoldMask) == 0 && executor_.execute(&states, this) == 1) break;
    // The lock is released during the sleep so that progress, error and close calls can get in
    // between steps.
    hold.unlock();
    std::this_thread::sleep_for(kStepPeriod);
    hold.lock();
  }
  // The final status depends on the operation type. Only overlapped extraction reports whether the
  // extractor failed.
  if (data_.request().operationType != PDM_OPERATION_OVERLAPPED_EXTRACTION)
    setStatus(PDM_STATUS_COMPLETE);
  else if (extractor_->getState() == FE_STATE_FAILED)
    setStatus(PDM_STATUS_COMPLETE_EXTRACTION_FAILED);
  else
    setStatus(PDM_STATUS_COMPLETE_EXTRACTED);
}

void AssetDownloadManager::handleClientAction(PDMClientAction action) {
  int state = 0;
  // A non-zero result means the machine is ending, so the action is ignored.
  if (executor_.getCurrentState(state) != 0) {
    PackageLog::Trace(
        "State machine is going to end so no need to handle any client action on that.");
    return;
  }
  switch (action) {
    case PAUSE:
      return pauseStateForWorkflow(state);
    case RESUME:
      return resumeStateForWorkflow(state);
    case CANCEL:
      // Cancel only closes the downloader and extractor during a download state. The caller sets
      // the status.
      if (IsDownloadState(state)) {
        (void)downloader_.closeDownloader();
        extractor_->closeExtractor();
      }
      return;
  }
}

void AssetDownloadManager::pauseStateForWorkflow(int state) {
  if (!IsDownloadState(state)) return;
  if (downloader_.getCurrentState() == FD_STATE_DOWNLOADING) {
    (void)downloader_.pause();
    return;
  }
  PackageLog::Trace(
      "State of file downloader is %d which is not downloading state so not taking any step for "
      "pausing, just pausing the state machine.",
      downloader_.getCurrentState());
}

void AssetDownloadManager::resumeStateForWorkflow(int state) {
  DLEPrefStruct& prefs = data_.request().prefs;
  // Validation data downloads as a single stream, while the manifest and bits do not. The choice
  // is written into the request's prefs.
  if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_BITS) prefs.singleStream = false;
  if (state == DOWNLOAD_ASSET_VALIDATION) prefs.singleStream = true;
  // Proxy credentials are applied again from the prefs on every resume.
  downloader_.setProxyCredentials(prefs.proxyUser, prefs.proxyPassword);
  switch (downloader_.getCurrentState()) {
    case FD_STATE_PAUSED:
    case FD_STATE_RETRYABLE_ERROR:
      (void)downloader_.resume();
      return;
    // A downloader in a fatal error is closed rather than resumed.
    case FD_STATE_FATAL_ERROR:
      (void)downloader_.closeDownloader();
      return;
    default:
      PackageLog::Trace(
          "State of file downloader is %d so not taking any step to resume, just resuming the "
          "state machine",
          downloader_.getCurrentState());
  }
}

void AssetDownloadManager::handleDownloadError() {
  const int32_t engineType = downloader_.getErrorType();
  // Whether the error can be retried comes from the downloader. The "G" code carries the engine's
  // raw type, while errorType carries the mapped one.
  PDMErrorStruct error(ErrorTypeOfEngine(engineType), downloader_.isErrorResumable(), "");
  KIVOUtils::ErrorUtils::AddComponentError("G", engineType, error.errorCodes);
  // Stored in data_ so that setPDMInErrorState can add it as the "PS" code.
  data_.extendedErrorCode() = static_cast<int32_t>(downloader_.getExtendedErrorCode());
  error.downloadURL = downloader_.getURL();
  setPDMInErrorState(error, true);
}

void AssetDownloadManager::setPDMInErrorState(const PDMErrorStruct& error, bool withExtendedCode) {
  // The codes are added in the order G, PS, P. The intercept fires only after the error is stored,
  // so getCurrentError already returns it.
  setStatus(error.isRetryable ? PDM_STATUS_RETRYABLE_ERROR : PDM_STATUS_FATAL_ERROR);
  PDMErrorStruct stored = error;
  if (withExtendedCode)
    KIVOUtils::ErrorUtils::AddComponentError("PS", data_.extendedErrorCode(), stored.errorCodes);
  KIVOUtils::ErrorUtils::AddComponentError("P", stored.errorType, stored.errorCodes);
  data_.error() = stored;
  data_.callIntercept(PDM_INTERCEPT_ERROR);
}

int AssetDownloadManager::closeWorkflow() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!data_.IsDataInitialized()) return -40;
  // In these statuses nothing is running, so nothing is cancelled and 0 is returned.
  if (status_ == PDM_STATUS_COMPLETE || status_ == PDM_STATUS_IDLE ||
      status_ == PDM_STATUS_FATAL_ERROR) {
    PackageLog::Trace("PDM is already complete so no need to cancel.");
    return 0;
  }
  handleClientAction(CANCEL);
  setStatus(PDM_STATUS_IDLE);
  return 0;
}

int AssetDownloadManager::getCurrentProgress(PDMProgressStruct& progress) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Returns a copy taken under the lock, so the caller never reads a struct the worker is writing.
  progress = data_.progress();
  return 0;
}

int AssetDownloadManager::getCurrentError(PDMErrorStruct& error) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  error = data_.error();
  return 0;
}

}  // namespace oravo::PackageDownloadManager
