#pragma once

#include <cstdint>

#include "packages/PDMTypes.h"

namespace oravo::PackageDownloadManager {

// The progress of one package workflow, as a client copies it or receives it
// with a progress notification (whose size argument is sizeof this record).
struct PDMProgressStruct {
  // Overall progress 0..100, weighted by state; never decreases; -1 before
  // any state reported.
  int32_t percentage = -1;
  // Bytes of the package's asset, from the manifest; 0 for a single file.
  uint64_t assetSize = 0;
  int32_t status = PDM_STATUS_IDLE;  // PDMStatus
  // Bytes unpacked so far by the overlapped extractor.
  uint64_t extractionProgress = 0;
};
static_assert(sizeof(PDMProgressStruct) == 32, "a progress notification carries 32 bytes");

}  // namespace oravo::PackageDownloadManager
