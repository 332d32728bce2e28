#pragma once

#include <cstdint>

namespace oravo::PackageDownloadManager {

// The states of a package workflow; each operation type runs a fixed list of
// them (PDMWorkflowGenerator).
enum PDMState : int32_t {
  DOWNLOAD_ASSET_MANIFEST = 0,
  PARSE_ASSET_MANIFEST = 1,
  DOWNLOAD_ASSET_VALIDATION = 2,
  PARSE_ASSET_VALIDATION = 3,
  CHECK_DOWNLOADED_ASSET_BITS = 4,
  START_OVERLAPPED_EXTRACTION = 5,
  DOWNLOAD_ASSET_BITS = 6,
  WAIT_OVERLAPPED_EXTRACTION = 7,
  VALIDATE_ASSET_SIGNATURE = 8,
  EXECUTE_ASSET = 9,
  WORKFLOW_COMPLETE = 10,
};

}  // namespace oravo::PackageDownloadManager
