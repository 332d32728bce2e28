#pragma once

#include <cstdint>
#include <string>

#include "packages/PDMTypes.h"

namespace oravo::PackageDownloadManager {

// The error of one package workflow. Before any error: type 0, retryable,
// two empty texts.
struct PDMErrorStruct {
  PDMErrorStruct() = default;
  PDMErrorStruct(int32_t type, bool retryable, std::string codes)
      : errorType(type), isRetryable(retryable), errorCodes(std::move(codes)) {}

  int32_t errorType = PDM_ERROR_NONE;  // PDMErrorTypes
  // true: the workflow is held in the retryable-error status; false: fatal.
  bool isRetryable = true;
  // Component codes, newest first: "<component>:<decimal code>" joined by
  // ","; a download error holds "P", "PS" and "G", any other error "P".
  std::string errorCodes;
  // For a download error, the URL of the file that failed; otherwise empty.
  std::string downloadURL;
};

}  // namespace oravo::PackageDownloadManager
