/*
 * Forwards each call, and its result, unchanged to an AssetDownloadManager that the handle creates
 * and owns. Destroying the handle destroys the manager and runs its cleanup.
 */
#include "packages/AssetDownloadHandle.h"

#include "packages/AssetDownloadManager.h"

namespace oravo::PackageDownloadManager {

AssetDownloadHandle::AssetDownloadHandle() : manager_(std::make_unique<AssetDownloadManager>()) {}

AssetDownloadHandle::~AssetDownloadHandle() = default;

int AssetDownloadHandle::initialize(const PDMInputStruct& input) {
  return manager_->initialize(input);
}

int AssetDownloadHandle::startWorkflow() { return manager_->startWorkflow(); }

int AssetDownloadHandle::getCurrentProgress(PDMProgressStruct& progress) {
  return manager_->getCurrentProgress(progress);
}

int AssetDownloadHandle::getCurrentError(PDMErrorStruct& error) {
  return manager_->getCurrentError(error);
}

}  // namespace oravo::PackageDownloadManager
