#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "packages/AssetBase.h"
#include "packages/AssetFactory.h"
#include "packages/PDMErrorStruct.h"
#include "packages/PDMInputStruct.h"
#include "packages/PDMProgressStruct.h"
#include "packages/ValidatorBase.h"
#include "packages/ValidatorFactory.h"

namespace oravo::PackageDownloadManager {

// The shared data of one package workflow: the client's request, the
// progress and error records the client copies, the working paths, and the
// asset and validator the states make. Guarded by the manager's lock; the
// manager thread and the client's thread (copies) use it.
class AssetGlobalData {
 public:
  AssetGlobalData() = default;
  AssetGlobalData(const AssetGlobalData&) = delete;
  AssetGlobalData& operator=(const AssetGlobalData&) = delete;
  // Deletes the temporary folder the manager made for a type-0 workflow,
  // and nothing else.
  ~AssetGlobalData();

  // Stores a copy of the request: 0, or -10 (nothing changed) when
  // validateAssetInfo refuses it.
  int initialize(const PDMInputStruct& input);
  // False, logged, for an empty initiator URL (types other than 2 and 3),
  // an empty operation URL, or empty initiator data (types 2 and 3).
  bool validateAssetInfo(const PDMAssetInfo& info) const;
  bool IsDataInitialized() const { return initialised_; }
  // The text after the last "/" (the whole text without one).
  static void getFileNameFromURL(const std::string& url, std::string& name);
  // True when the local asset's code signature chains to the maker; with
  // `onlyWhenRequested`, also when the request asks for no check.
  bool validateAssetSignature(bool onlyWhenRequested) const;
  // Adds a state's weighted share to the percentage: `percent` of it while
  // it runs, all of it (counted once) when `completed`. The percentage
  // never decreases; a rise is told to the intercept.
  void updateProgressForState(int state, int percent, bool completed);
  // Tells the request's intercept (if any) of the progress or error record.
  void callIntercept(PDMInterceptType type);
  void updateExtractionProgress(uint64_t bytes) { progress_.extractionProgress = bytes; }

  const PDMInputStruct& request() const { return request_; }
  PDMInputStruct& request() { return request_; }
  PDMProgressStruct& progress() { return progress_; }
  PDMErrorStruct& error() { return error_; }
  int32_t& extendedErrorCode() { return extendedErrorCode_; }
  AssetFactory& assetFactory() { return assetFactory_; }
  ValidatorFactory& validatorFactory() { return validatorFactory_; }
  std::unique_ptr<ValidatorBase>& validator() { return validator_; }
  std::unique_ptr<AssetBase>& asset() { return asset_; }
  // The folder made for a type-0 workflow, which the destructor deletes.
  void setTemporaryFolder(const std::string& folder) { temporaryFolder_ = folder; }
  const std::string& temporaryFolder() const { return temporaryFolder_; }

  // The working paths, set by the manager at start and by the states.
  std::string baseURL;
  std::string operationFolder;
  std::string manifestURL;
  std::string manifestVersion;
  std::string localManifestPath;
  std::string manifestText;
  std::string validationURL;
  std::string localValidationPath;
  std::string assetURL;
  std::string assetFileName;
  std::string localAssetPath;

 private:
  int32_t completedProgress_ = 0;
  bool initialised_ = false;
  PDMProgressStruct progress_;
  int32_t extendedErrorCode_ = 0;
  PDMErrorStruct error_;
  PDMInputStruct request_;
  AssetFactory assetFactory_;
  ValidatorFactory validatorFactory_;
  std::unique_ptr<ValidatorBase> validator_;
  std::unique_ptr<AssetBase> asset_;
  std::string temporaryFolder_;
};

}  // namespace oravo::PackageDownloadManager
