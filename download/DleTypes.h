#pragma once

#include <cstdint>

// The download engine's result codes, error types, retry decisions and
// status words, as its clients see them.

// The result of every interface function and handle operation.
typedef int32_t dle_status;
enum : dle_status {
  DLE_SUCCESS = 0,
  // library reference or handle already made, handle already initialised,
  // download already running
  DLE_ALREADY_DONE = 30,
  DLE_PREFERENCES_REFUSED = 20,  // the download is running
  DLE_NOT_RUNNING = 10,          // pause while not running; status before init
  DLE_FAILURE = -1,              // allocation or initialisation failure
  DLE_REMOTE_QUERY_FAILED = -2,  // a remote query or the planning of jobs failed
  DLE_INVALID_PARAM = -3,
  DLE_NOT_INITIALIZED = -4,
  DLE_REMOTE_FILE_CHANGED = -999,  // resume refused: the file changed on the server
};

// `DleErrorInfo::errorType`; each name is the one the analytics error
// vocabulary carries.
enum DleErrorType : int32_t {
  ERROR_NONE = 0,
  ERROR_HTTP_INVALID_URL = -4,
  ERROR_CLIENT_AUTHENTICATION_REQUIRED = -7,
  ERROR_PROXY_AUTHENTICATION_REQUIRED = -8,
  ERROR_UNKNOWN = -9,
  ERROR_INVALID_CONFIGURATION = -10,
  ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED = -15,
  ERROR_WRITE_PERMISSION = -20,
  ERROR_OUTPUT_DISK_FULL = -30,
  ERROR_HTTP_FAILURE = -40,
  ERROR_SERVER_UNRESPONSIVE = -45,
  ERROR_NETWORK_UNAVAILABLE = -50,
  ERROR_BITS_SWAPPED_ON_SERVER = -55,
  ERROR_DOWNLOAD_FILE_INVALID = -60,
  ERROR_FILE_HANDLING = -70,
  ERROR_BAD_PATH_NAME = -80,
  ERROR_PATH_TOO_LONG = -90,
  ERROR_RENAME_FAILED = -100,
};

// `DleErrorInfo::retryDecision`: what the engine does next about an error.
enum DleRetryDecision : int32_t {
  DLE_PAUSE_AND_REPORT = 0,  // pause and report to the client, who decides
  DLE_RETRY_NOW = 1,
  DLE_FATAL = 2,
  DLE_FILE_CHANGED = 4,    // the remote file changed (ERROR_BITS_SWAPPED_ON_SERVER)
  DLE_WAIT_AND_RETRY = 5,  // wait `waitSeconds`, then retry
  DLE_NO_ERROR = 7,
};

// The status word of the status record.
enum DleStatusWord : uint32_t {
  DLE_STATUS_PAUSED = 1,
  DLE_STATUS_STOPPED = 3,
  DLE_STATUS_RUNNING = 4,
  DLE_STATUS_COMPLETE = 5,
  DLE_STATUS_FINISHING_FAILED = 6,
  DLE_STATUS_FATAL_ERROR = 7,
};
