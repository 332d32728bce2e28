/*
 * Holds one workflow's request, progress and error records, and turns per-state progress into a
 * weighted overall percentage that is passed to the client's intercept. initialize must succeed
 * before the stored request means anything, because progress weighting and notifications read its
 * operation type and intercept. The destructor removes the temporary folder only for full-package
 * workflows.
 */
#include "packages/AssetGlobalData.h"

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "packages/PDMState.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

// Logging source used for refused requests.
constexpr char kField[] = "PackageDownloadManager";

// The share of `p` percent of a state's work in the whole workflow of
// `type`.
int32_t Contribution(int32_t type, int state, int p) {
  // The weights per type are as follows. Full package: manifest 5%, validation 5%, bits 70%,
  // execution 20%. Manifest-data and overlapped extraction: bits 95%, validation 5%. Single file:
  // bits 100%. Any other state or type weighs 0. Example: full package, bits at p=50 gives
  // 50*70/100 = 35, and integer division truncates.
  switch (type) {
    case PDM_OPERATION_MANIFEST_DATA:
    case PDM_OPERATION_OVERLAPPED_EXTRACTION:
      if (state == DOWNLOAD_ASSET_BITS) return p * 95 / 100;
      if (state == DOWNLOAD_ASSET_VALIDATION) return p / 20;
      return 0;
    case PDM_OPERATION_SINGLE_FILE:
      return state == DOWNLOAD_ASSET_BITS ? p : 0;
    case PDM_OPERATION_FULL_PACKAGE:
      if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION) return p / 20;
      if (state == DOWNLOAD_ASSET_BITS) return p * 70 / 100;
      if (state == EXECUTE_ASSET) return p / 5;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

AssetGlobalData::~AssetGlobalData() {
  // Only a folder this workflow made itself: an empty or client-given path
  // is never deleted.
  if (request_.operationType == PDM_OPERATION_FULL_PACKAGE && !temporaryFolder_.empty())
    (void)KIVOUtils::FileUtils::DeleteDirectoryAtPath(temporaryFolder_, true, false, nullptr,
                                                      false);
}

int AssetGlobalData::initialize(const PDMInputStruct& input) {
  // The refusal returns before request_ is touched, so a refused request leaves the default one in
  // place.
  if (!validateAssetInfo(input)) return -10;
  request_ = input;
  initialised_ = true;
  return 0;
}

bool AssetGlobalData::validateAssetInfo(const PDMAssetInfo& info) const {
  // The two manifest-data types may omit the initiator URL but need initiator data; every other
  // type needs the URL; all types need the operation URL. Checks run in this order, and only the
  // first failure is logged.
  const bool manifestData = info.operationType == PDM_OPERATION_MANIFEST_DATA ||
                            info.operationType == PDM_OPERATION_OVERLAPPED_EXTRACTION;
  const char* refusal = nullptr;
  if (info.initiatorURL.empty() && !manifestData)
    refusal = "Failed to Init PDM instance as the initiator URL is empty";
  else if (info.operationURL.empty())
    refusal = "Failed to Init PDM instance as the operation URL is empty";
  else if (manifestData && info.initiatorData.empty())
    refusal = "Failed to Init PDM instance as the initiator data is empty";
  if (refusal == nullptr) return true;
  PackageLog::Error(kField, "%s", refusal);
  return false;
}

void AssetGlobalData::getFileNameFromURL(const std::string& url, std::string& name) {
  // Without a slash the whole text is the name; a trailing slash gives an empty name.
  const size_t slash = url.rfind('/');
  name = slash == std::string::npos ? url : url.substr(slash + 1);
}

bool AssetGlobalData::validateAssetSignature(bool onlyWhenRequested) const {
  // When onlyWhenRequested is set and the request did not ask for a check, this passes without
  // reading the file.
  if (onlyWhenRequested && !request_.validateSignature) return true;
  std::string chain;
  if (KIVOUtils::CryptUtils::GetFileDSCANameChain(localAssetPath, chain)) return false;
  if (!KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) {
    PackageLog::Error("validateAssetSignature",
                      "TXP Helper: Process certificate didnt match to Oravo certificate!");
    return false;
  }
  return true;
}

void AssetGlobalData::updateProgressForState(int state, int percent, bool completed) {
  // A completed state counts its full weight whatever percent says. Trace for a full package:
  // manifest done gives 5; parse gives 0, so 5 is not a rise and nothing is told; validation gives
  // 10; bits at 50 gives 10+35 = 45; bits done gives 80; execute gives 100.
  const int32_t share = Contribution(request_.operationType, state, completed ? 100 : percent);
  const int32_t value = completedProgress_ + share;
  // Only a strict rise is stored and told, so a later lower report (40 after 50) changes nothing.
  if (value > progress_.percentage) {
    progress_.percentage = value;
    callIntercept(PDM_INTERCEPT_PROGRESS);
  }
  // Only completed shares are added to the base, so repeated in-progress reports of one state
  // never pile up.
  if (completed) completedProgress_ += share;
}

void AssetGlobalData::callIntercept(PDMInterceptType type) {
  // Without an intercept nothing is sent; intercept types other than error and progress are
  // ignored.
  IPdmIntercept* intercept = request_.intercept;
  if (intercept == nullptr) return;
  if (type == PDM_INTERCEPT_ERROR)
    (void)intercept->execute(type, &error_, sizeof error_);
  else if (type == PDM_INTERCEPT_PROGRESS)
    (void)intercept->execute(type, &progress_, sizeof progress_);
}

}  // namespace oravo::PackageDownloadManager
