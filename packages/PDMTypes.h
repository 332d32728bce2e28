#pragma once

#include <cstdint>

namespace oravo::PackageDownloadManager {

// The workflow a package request runs (PDMAssetInfo::operationType). Any
// other value is accepted and runs an empty workflow that completes at once.
enum PDMOperationType : int32_t {
  // Manifest URL in; the manifest, its validation data and the asset are
  // downloaded into a temporary folder of the manager's, the asset's actions
  // unpack it into operationURL.
  PDM_OPERATION_FULL_PACKAGE = 0,
  // One file into operationURL, its code signature optionally checked.
  PDM_OPERATION_SINGLE_FILE = 1,
  // Manifest text in (initiatorData); everything else as the full package,
  // downloaded into the existing folder operationURL.
  PDM_OPERATION_MANIFEST_DATA = 2,
  // As 2, the ZIP asset unpacked while it downloads.
  PDM_OPERATION_OVERLAPPED_EXTRACTION = 3,
};

// The workflow's status word: one value at a time, tested as bits.
enum PDMStatus : int32_t {
  PDM_STATUS_PAUSED = 1,
  PDM_STATUS_RETRYABLE_ERROR = 2,
  PDM_STATUS_FATAL_ERROR = 4,
  PDM_STATUS_IDLE = 8,  // before start, and after close or cancel
  PDM_STATUS_RUNNING = 16,
  PDM_STATUS_COMPLETE = 32,
  PDM_STATUS_COMPLETE_EXTRACTION_FAILED = 64,  // type 3 only
  PDM_STATUS_COMPLETE_EXTRACTED = 128,         // type 3 only
};

// Bits that stop the manager thread from running states, and bits that end it.
constexpr int32_t kPDMHoldMask = PDM_STATUS_PAUSED | PDM_STATUS_RETRYABLE_ERROR;
constexpr int32_t kPDMEndMask = PDM_STATUS_FATAL_ERROR | PDM_STATUS_IDLE | PDM_STATUS_COMPLETE;

// PDMErrorStruct::errorType. The engine's error types map to these as the
// manager's error handling states.
enum PDMErrorTypes : int32_t {
  PDM_ERROR_NONE = 0,
  PDM_ERROR_INVALID_DATA = -3,  // manifest or validation data unusable
  PDM_ERROR_INVALID_URL = -4,
  PDM_ERROR_PROXY_AUTHENTICATION_REQUIRED = -8,
  PDM_ERROR_INVALID_CONFIGURATION = -10,
  PDM_ERROR_BYTE_RANGE_NOT_SUPPORTED = -15,
  PDM_ERROR_WRITE_PERMISSION = -20,
  PDM_ERROR_OUTPUT_DISK_FULL = -30,
  PDM_ERROR_SERVER_UNRESPONSIVE = -45,
  PDM_ERROR_NETWORK_UNAVAILABLE = -50,
  PDM_ERROR_DOWNLOAD_FILE_INVALID = -60,
  PDM_ERROR_FILE_SYSTEM = -190,
  PDM_ERROR_ACTION_TYPE_ZERO_FAILED = -201,
  PDM_ERROR_DOWNLOAD_OTHER = -210,
  PDM_ERROR_SIGNATURE_INVALID = -220,
  PDM_ERROR_ACTION_FAILED = -230,
};

// What an intercept notification carries: the manager's PDMProgressStruct
// or its PDMErrorStruct.
enum PDMInterceptType : int32_t {
  PDM_INTERCEPT_PROGRESS = 0,
  PDM_INTERCEPT_ERROR = 1,
};

}  // namespace oravo::PackageDownloadManager
