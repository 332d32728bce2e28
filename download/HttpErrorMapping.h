#pragma once

#include <cstdint>
#include <string>

#include "download/DleErrorEvent.h"

// How the HTTP layer turns what a transfer ended with (an HTTP status, or a
// failure of the transfer itself) into the error event its owner hands to
// the retry rules. Pure: no state, safe on any thread.
class HttpErrorMapping {
 public:
  // Where a failed transfer went wrong, in the domains the retry rules know.
  enum class Domain {
    kPOSIX,  // a socket call failed; the code is the errno
    kNetDB,  // name resolution; code 8 is "no such name"
    kHTTP,   // the HTTP exchange broke; the code is one of the k...Code below
    kSSL,    // TLS (a certificate that does not verify included); the library's code
    kOther,  // anything else; the library's code
  };
  struct StreamError {
    Domain domain = Domain::kOther;
    int64_t code = 0;
  };
  // The HTTP domain's codes.
  static constexpr int64_t kConnectionDropped = -4;
  static constexpr int64_t kBadURL = -3;
  static constexpr int64_t kRedirectLoop = -2;
  static constexpr int64_t kUnparsable = -1;
  static constexpr int64_t kAuthenticationTypeUnsupported = -1000;
  static constexpr int64_t kProxyConnectionFailure = -2094;
  static constexpr int64_t kNetDBNoName = 8;

  // What a download needs to know to map a status.
  struct StatusRules {
    bool singleStream = false;  // in effect
    bool noRetryOnSpecificHttpErrors = false;
    uint64_t maxRetryAfter = 60;  // seconds
  };
  // The event for a response's status; kind DLE_KIND_NONE for 100, 200 to
  // 206 and 304. `retryAfter` is the response's "Retry-After" value.
  static DleErrorEvent mapHttpStatus(long status, const std::string& retryAfter,
                                     const StatusRules& rules);
  // The event for a failed transfer.
  static DleErrorEvent handleStreamError(const StreamError& error);
  // The stream error for the HTTP library's result code and the system's
  // errno it saw (0: none).
  static StreamError fromLibraryResult(int result, long osErrno);
  // A "Retry-After" value in seconds: its leading digits; 0 when there are
  // none (an HTTP date among them), the largest number when they do not fit
  // in 64 bits.
  static uint64_t retryAfterSeconds(const std::string& value);

  HttpErrorMapping() = delete;

 private:
  static DleErrorEvent handleErrorDomainHttp(int64_t code);
};
