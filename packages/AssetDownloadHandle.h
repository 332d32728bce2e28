#pragma once

#include <memory>

#include "packages/PDMErrorStruct.h"
#include "packages/PDMInputStruct.h"
#include "packages/PDMProgressStruct.h"

namespace oravo::PackageDownloadManager {

class AssetDownloadManager;

// A client's face of one package download. Construct, initialize with the
// request, startWorkflow, then poll getCurrentProgress and getCurrentError
// (or hear the request's intercept) until the status is 2, 4 or 32 (64 or
// 128 for type 3); errorType 0 means success. Destroying the handle
// cancels a running workflow and, for type 0, deletes its temporary
// folder; the unpacked content stays in the operation folder.
class AssetDownloadHandle {
 public:
  AssetDownloadHandle();
  ~AssetDownloadHandle();
  AssetDownloadHandle(const AssetDownloadHandle&) = delete;
  AssetDownloadHandle& operator=(const AssetDownloadHandle&) = delete;

  // 0, or -10 when the request is refused.
  int initialize(const PDMInputStruct& input);
  // 0; -40 not initialised; 30 running or held by an error; -1 failure.
  int startWorkflow();
  int getCurrentProgress(PDMProgressStruct& progress);  // always 0
  int getCurrentError(PDMErrorStruct& error);           // always 0

 private:
  std::unique_ptr<AssetDownloadManager> manager_;
};

}  // namespace oravo::PackageDownloadManager
