/*
 * Holds one fixed state list per package operation type and, when asked, makes the list for the
 * manager's request type the one the state executor steps through.
 */
#include "packages/PDMWorkflowGenerator.h"

#include "packages/AssetDownloadManager.h"
#include "packages/PDMState.h"

namespace oravo::PackageDownloadManager {

// Type 0 starts by downloading the manifest, types 2 and 3 parse manifest text from the request,
// and type 1 has no manifest states; only 2 and 3 first check for an asset already on disk.
PDMWorkflowGenerator::PDMWorkflowGenerator()
    : lists_{
          {PDM_OPERATION_FULL_PACKAGE,
           {DOWNLOAD_ASSET_MANIFEST, PARSE_ASSET_MANIFEST, DOWNLOAD_ASSET_VALIDATION,
            PARSE_ASSET_VALIDATION, DOWNLOAD_ASSET_BITS, EXECUTE_ASSET, WORKFLOW_COMPLETE}},
          {PDM_OPERATION_SINGLE_FILE,
           {DOWNLOAD_ASSET_BITS, VALIDATE_ASSET_SIGNATURE, WORKFLOW_COMPLETE}},
          {PDM_OPERATION_MANIFEST_DATA,
           {PARSE_ASSET_MANIFEST, DOWNLOAD_ASSET_VALIDATION, PARSE_ASSET_VALIDATION,
            CHECK_DOWNLOADED_ASSET_BITS, DOWNLOAD_ASSET_BITS, EXECUTE_ASSET, WORKFLOW_COMPLETE}},
          {PDM_OPERATION_OVERLAPPED_EXTRACTION,
           {PARSE_ASSET_MANIFEST, DOWNLOAD_ASSET_VALIDATION, PARSE_ASSET_VALIDATION,
            CHECK_DOWNLOADED_ASSET_BITS, START_OVERLAPPED_EXTRACTION, DOWNLOAD_ASSET_BITS,
            WAIT_OVERLAPPED_EXTRACTION, EXECUTE_ASSET, WORKFLOW_COMPLETE}},
      } {}

bool PDMWorkflowGenerator::generateWorkflow(void* data) {
  if (!WorkflowGeneratorBase::generateWorkflow(data)) return false;
  const auto* manager = static_cast<AssetDownloadManager*>(data);
  // operator[] inserts an empty list for an unlisted type, so such a type gets an empty workflow
  // instead of a failure.
  states_ = lists_[manager->getAssetGlobalData().request().operationType];
  return true;
}

}  // namespace oravo::PackageDownloadManager
