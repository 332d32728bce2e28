#pragma once

#include <cstdint>
#include <string>

#include "packages/PDMErrorStruct.h"
#include "packages/WorkflowManagerBase.h"

namespace oravo::PackageDownloadManager {

class AssetDownloadManager;
class FileDownloader;

// Carries out the states of a package workflow, one call per manager step
// on the manager thread with the manager's lock held. A handler completes
// its state (the workflow moves on), returns with work in progress (it runs
// again at the next step), or puts the workflow in its error status.
class PDMWorkflowManager : public WorkflowManagerBase {
 public:
  // `manager` is the AssetDownloadManager.
  int execute(int state, void* manager) override;

  // The last path component without its extension; "" for "".
  static std::string getPackageNameFromPath(const std::string& path);

 private:
  void handlePackageManifestDownload();
  void handleAssetManifestParsing();
  void handleAssetValidationDownload();
  void handleAssetValidationParsing();
  void handleCheckDownloadedAssetBits();
  void handleStartOverlappedExtraction();
  // Starts the extractor on the asset; `assetWhole`: the file is already
  // complete under its name, no segment is awaited.
  void startOverlappedExtraction(bool assetWhole);
  void handleAssetBitsDownload();
  void handleWaitOverlappedExtraction();
  void handleAssetSignatureValidation();
  void handleExecutionOfAsset();

  // The download states' pattern with the helper that initialises the file.
  void runDownloadState(bool (PDMWorkflowManager::*initialise)());
  bool initializeDownloadForManifest();
  bool initializeDownloadForValidation();
  bool initializeDownloadForAsset();
  bool handleDownloadOfFile(FileDownloader& downloader);
  void doStateCompleteWork();
  void updatePDMProgress(int percent);
  bool parseAssetInfoFromManifest(PDMErrorStruct& error);
  bool parseValidationInfoForAsset(PDMErrorStruct& error);

  int32_t state_ = -1;
  AssetDownloadManager* manager_ = nullptr;
};

}  // namespace oravo::PackageDownloadManager
