#pragma once

#include <cstdint>
#include <string>

// The kinds of failure inside a download, as the lower layers raise them.
enum DleErrorKind : int32_t {
  DLE_KIND_NONE = 0,
  DLE_KIND_FILE_SYSTEM = 1,  // code 10020 (no room), 10030 or a system code
  DLE_KIND_WRITE_PERMISSION = 2,
  DLE_KIND_DISK_FULL = 3,
  DLE_KIND_FATAL = 4,
  DLE_KIND_HTTP_FAILURE = 5,  // an HTTP failure that is not retried
  DLE_KIND_NOT_FOUND = 6,     // 404 or an invalid URL
  DLE_KIND_SERVER_UNREACHABLE = 7,
  DLE_KIND_CONNECTION_ERROR = 8,
  DLE_KIND_TIMEOUT = 9,
  DLE_KIND_AUTHENTICATION = 10,        // 401
  DLE_KIND_PROXY_AUTHENTICATION = 11,  // 407
  DLE_KIND_SERVER_BUSY = 12,           // 503, 504
  DLE_KIND_BACK_OFF = 13,              // 408, 429, 503, 504 in single-stream mode, with Retry-After
  DLE_KIND_UNPARSABLE_RESPONSE = 14,
  DLE_KIND_REDIRECT_LOOP = 15,
  DLE_KIND_DEAD_CONNECTIONS = 16,
  DLE_KIND_OTHER_HTTP = 17,
  DLE_KIND_SEGMENT_INVALID = 18,
  DLE_KIND_HTTP_NOT_INITIALIZED = 19,
};

// One failure inside a download, raised by the lower layers (HTTP, files,
// meta file) and classified by DleErrorHandler.
struct DleErrorEvent {
  int32_t kind = DLE_KIND_NONE;    // a DleErrorKind
  int64_t code = 0;                // HTTP status, system, stream or file code
  uint64_t retryAfterSeconds = 0;  // DLE_KIND_BACK_OFF only
  std::string message;
  uint64_t segmentIndex = 0;  // DLE_KIND_SEGMENT_INVALID only
};
