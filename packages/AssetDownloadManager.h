#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/utils/NativeThread.h"
#include "packages/AssetGlobalData.h"
#include "packages/FileDownloader.h"
#include "packages/FileExtractManager.h"
#include "packages/PDMErrorStruct.h"
#include "packages/PDMInputStruct.h"
#include "packages/PDMProgressStruct.h"
#include "packages/PDMWorkflowGenerator.h"
#include "packages/StateExecutor.h"

namespace oravo::PackageDownloadManager {

// The engine behind one AssetDownloadHandle: stores the request, prepares
// the working folder, runs the workflow's states one step at a time on a
// thread of its own (a step about every 100 ms), turns download failures
// into error records and tells the client through its intercept.
//
// One recursive lock guards the shared data, the status and every state
// step; the manager thread holds it for a whole step and releases it only
// around its sleep, so a close waits for a running step.
class AssetDownloadManager {
 public:
  enum PDMClientAction : int32_t { PAUSE = 0, RESUME = 1, CANCEL = 2 };

  AssetDownloadManager();
  // Closes the workflow, waits for the manager thread, and frees the rest.
  ~AssetDownloadManager();
  AssetDownloadManager(const AssetDownloadManager&) = delete;
  AssetDownloadManager& operator=(const AssetDownloadManager&) = delete;

  // 0, or -10 when the request is refused.
  int initialize(const PDMInputStruct& input);
  // 0 started; -40 not initialised; 30 running, or held by an error; -1 no
  // workflow or no thread.
  int startWorkflow();
  // 0, or -40 when not initialised; a workflow not yet ended is cancelled
  // (status 8).
  int closeWorkflow();
  int getCurrentProgress(PDMProgressStruct& progress);
  int getCurrentError(PDMErrorStruct& error);

  // For the state handlers, under the lock on the manager thread.
  AssetGlobalData& getAssetGlobalData() { return data_; }
  const AssetGlobalData& getAssetGlobalData() const { return data_; }
  StateExecutor& getStateExecutor() { return executor_; }
  FileDownloader& getFileDownloader() { return downloader_; }
  FileExtractManager& getFileExtractManager() { return *extractor_; }
  void handleClientAction(PDMClientAction action);
  // Builds the error of the file downloader's failure and enters the error
  // status.
  void handleDownloadError();
  // Status 2 (retryable) or 4, the error stored with its component codes
  // ("PS" too with `withExtendedCode`), and the client told.
  void setPDMInErrorState(const PDMErrorStruct& error, bool withExtendedCode);
  void doCompleteWorkForWorkflow() {}
  int32_t getStatus() const { return status_; }

 private:
  static void ManagerThreadProc(void* manager);
  void runStates();
  bool setMetaDataForTheWorkflow();
  void pauseStateForWorkflow(int state);
  void resumeStateForWorkflow(int state);
  void setStatus(int32_t status);
  void joinThread();

  std::recursive_mutex lock_;
  AssetGlobalData data_;
  PDMWorkflowGenerator generator_;
  KIVOUtils::NativeThread thread_{false};
  bool threadStarted_ = false;  // a thread was made and not yet joined
  StateExecutor executor_{&generator_};
  FileDownloader downloader_;
  std::unique_ptr<FileExtractManager> extractor_;
  int32_t status_ = PDM_STATUS_IDLE;  // guarded by lock_; mirrored in the progress record
};

}  // namespace oravo::PackageDownloadManager
