#pragma once

#include <cstdint>
#include <string>

#include "download/DleTypes.h"
#include "download/IDleIntercept.h"

// The engine's error record: the client-facing error type, the code behind
// it, and what the engine decided to do about it.
struct DleErrorInfo {
  int32_t errorType = ERROR_NONE;  // a DleErrorType
  int64_t extendedErrorCode = 0;   // HTTP status, system or file-system code, or 0
  std::string message;
  uint64_t waitSeconds = 0;                      // before the retry, with DLE_WAIT_AND_RETRY
  bool retryable = true;                         // the client may retry the download later
  int32_t retryDecision = DLE_PAUSE_AND_REPORT;  // a DleRetryDecision

  // The record sent with ERROR_REPORT; its message points into this object.
  DleErrorRecord record() const {
    DleErrorRecord out{};
    out.errorType = errorType;
    out.extendedErrorCode = extendedErrorCode;
    out.message = message.c_str();
    out.messageLength = message.size();
    out.waitSeconds = waitSeconds;
    out.retryable = retryable ? 1 : 0;
    out.retryDecision = retryDecision;
    return out;
  }
};
