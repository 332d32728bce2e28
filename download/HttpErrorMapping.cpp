/*
 * Maps how an HTTP transfer ended into a DleErrorEvent carrying a kind, a code and a message. A
 * curl result first goes through fromLibraryResult, which sorts it into a StreamError of one
 * domain. handleStreamError then picks the kind per domain and hands the HTTP domain to
 * handleErrorDomainHttp. A response status goes through mapHttpStatus instead, which calls
 * retryAfterSeconds only when it picks back-off. No function keeps state between calls; each logs
 * through GDELogger, and the dropped-connection path sleeps on the calling thread.
 */
#include "download/HttpErrorMapping.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// A dropped connection is retried only after a pause, so that a server
// shedding connections is not hit again at once.
constexpr auto kDroppedConnectionPause = std::chrono::milliseconds(700);

// Fills only kind, code and message; every other field, retryAfterSeconds included, keeps the
// value a default DleErrorEvent has.
DleErrorEvent Event(int32_t kind, int64_t code, const std::string& message) {
  DleErrorEvent event;
  event.kind = kind;
  event.code = code;
  event.message = message;
  return event;
}

}  // namespace

// Reads only the leading run of ASCII digits and stops at the first other character, so "20
// seconds" gives 20 and an HTTP date or an empty string gives 0; "120" runs 1, 12, 120.
uint64_t HttpErrorMapping::retryAfterSeconds(const std::string& value) {
  uint64_t seconds = 0;
  for (size_t at = 0; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(value[at] - '0');
    // Longer than any wait: it stays above every maximum.
    if (seconds > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

DleErrorEvent HttpErrorMapping::mapHttpStatus(long status, const std::string& retryAfter,
                                              const StatusRules& rules) {
  // Success and not-modified statuses return a default event before any logging; other 2xx
  // statuses such as 207 and every 3xx but 304 fall through and end as HTTP failures.
  if (status == 100 || (status >= 200 && status <= 206) || status == 304) return DleErrorEvent();
  kivo::Logger& log = GDELogger::get();
  int32_t kind = DLE_KIND_HTTP_FAILURE;
  // Only 401, 404, 407, 408, 429, 503 and 504 change the kind; every other status keeps
  // DLE_KIND_HTTP_FAILURE.
  switch (status) {
    case 401:
      kind = DLE_KIND_AUTHENTICATION;
      break;
    case 404:
      kind = DLE_KIND_NOT_FOUND;
      break;
    case 407:
      kind = DLE_KIND_PROXY_AUTHENTICATION;
      break;
    case 408:
    case 503:
    case 504:
      // noRetryOnSpecificHttpErrors wins over singleStream: with both set these are plain
      // failures. Without it a single stream backs off, and several streams get TIMEOUT for 408
      // and SERVER_BUSY for 503 and 504.
      if (rules.noRetryOnSpecificHttpErrors)
        kind = DLE_KIND_HTTP_FAILURE;
      else if (rules.singleStream)
        kind = DLE_KIND_BACK_OFF;
      else
        kind = status == 408 ? DLE_KIND_TIMEOUT : DLE_KIND_SERVER_BUSY;
      break;
    case 429:
      // Unlike 408, 503 and 504, a 429 has no retry-now kind: without a single stream it is a
      // plain failure even when retries are allowed.
      kind = rules.singleStream && !rules.noRetryOnSpecificHttpErrors ? DLE_KIND_BACK_OFF
                                                                      : DLE_KIND_HTTP_FAILURE;
      break;
    default:
      log.trace("Http error has occured - %ld", status);
      break;
  }
  log.trace("The error has come and the http error code is - %ld", status);
  DleErrorEvent event = Event(kind, status, "");
  // Only back-off reads Retry-After; for every other kind retryAfterSeconds keeps its default.
  if (kind == DLE_KIND_BACK_OFF) {
    event.retryAfterSeconds = retryAfterSeconds(retryAfter);
    // A maxRetryAfter of 0 means 60 seconds. The bound is inclusive: with 60, "60" stays back-off
    // and "61" does not, and a value too long for 64 bits parses to UINT64_MAX, above any maximum.
    const uint64_t maximum = rules.maxRetryAfter == 0 ? 60 : rules.maxRetryAfter;
    if (event.retryAfterSeconds > maximum) {
      log.trace(
          "Value in Retry-After Header (%llu) is greater than the Maximum Retryable value "
          "(%llu). Treating it as a Fatal error.",
          static_cast<unsigned long long>(event.retryAfterSeconds),
          static_cast<unsigned long long>(maximum));
      // Only the kind changes; retryAfterSeconds keeps the parsed value and the code keeps the
      // status.
      event.kind = DLE_KIND_HTTP_FAILURE;
    }
  }
  return event;
}

DleErrorEvent HttpErrorMapping::handleErrorDomainHttp(int64_t code) {
  kivo::Logger& log = GDELogger::get();
  if (code == kConnectionDropped) {
    log.trace("%s", "Http connection dropped (-4 ISSUE encountered)");
    // Blocks the calling thread for 700 ms on every dropped connection before the event reaches
    // the caller.
    std::this_thread::sleep_for(kDroppedConnectionPause);
    return Event(DLE_KIND_CONNECTION_ERROR, code, "Connection Dropped");
  }
  if (code == kProxyConnectionFailure) {
    log.trace("%s",
              "Http -2094 encoutered: mapping it to server not reachable (this may be due to http "
              "proxy set by user)");
    // Maps to SERVER_UNREACHABLE, not to a proxy-authentication kind.
    return Event(DLE_KIND_SERVER_UNREACHABLE, code, "http 2094 error (http proxy may be set)");
  }
  log.trace("Http error has occured - %lld", static_cast<long long>(code));
  switch (code) {
    case kBadURL:
      return Event(DLE_KIND_NOT_FOUND, code, "Could not retreive url for request/response.");
    case kRedirectLoop:
      return Event(DLE_KIND_REDIRECT_LOOP, code, "A loop was detected during redirection.");
    case kUnparsable:
      return Event(DLE_KIND_UNPARSABLE_RESPONSE, code, "Could not parse the request/response.");
    case kAuthenticationTypeUnsupported:
      return Event(DLE_KIND_AUTHENTICATION, code,
                   "The type of authentication to be applied to a request is not supported.");
    // Any code not listed, such as -1001 or -7, becomes DLE_KIND_OTHER_HTTP with a generic
    // message.
    default:
      return Event(DLE_KIND_OTHER_HTTP, code, "An unknown error has occured.");
  }
}

DleErrorEvent HttpErrorMapping::handleStreamError(const StreamError& error) {
  kivo::Logger& log = GDELogger::get();
  const long long code = static_cast<long long>(error.code);
  switch (error.domain) {
    case Domain::kHTTP:
      return handleErrorDomainHttp(error.code);
    case Domain::kPOSIX: {
      // Every POSIX event carries the system's text for its errno; the code is narrowed to int for
      // strerror.
      const std::string text = std::strerror(static_cast<int>(error.code));
      if (error.code == ENETRESET || error.code == ECONNREFUSED || error.code == ECONNRESET) {
        log.trace("handleErrorDomainPosixError error has occured - %lld ERROR_HTTP_CONNECTION_ERR",
                  code);
        return Event(DLE_KIND_CONNECTION_ERROR, error.code, text);
      }
      if (error.code == ETIMEDOUT) {
        log.trace("handleErrorDomainPosixError error has occured - %lld HTTP Request Timeout",
                  code);
        return Event(DLE_KIND_TIMEOUT, error.code, text);
      }
      // Any errno besides the four above, EPIPE or ENETUNREACH for example, counts as the server
      // not being reached.
      log.trace(
          "handleErrorDomainPosixError error has occured - %lld ERROR_HTTP_SERVER_UNREACHABLE",
          code);
      return Event(DLE_KIND_SERVER_UNREACHABLE, error.code, text);
    }
    case Domain::kNetDB:
      log.trace("NetDBError error has occured - %lld", code);
      // Only code 8 counts as unreachable; any other NetDB code is a plain failure with a generic
      // message.
      if (error.code == kNetDBNoName)
        return Event(DLE_KIND_SERVER_UNREACHABLE, error.code, "Network unavailable.");
      return Event(DLE_KIND_HTTP_FAILURE, error.code, "An unknown error has occured.");
    case Domain::kSSL:
      log.trace("CFReadStreamGetError returned kCFStreamErrorDomainSSL (%d, %lld)\n", 3, code);
      // The code is read back as a curl result for its message, which holds because
      // fromLibraryResult stores curl's own result in the kSSL and kOther domains.
      return Event(DLE_KIND_HTTP_FAILURE, error.code,
                   curl_easy_strerror(static_cast<CURLcode>(error.code)));
    case Domain::kOther:
      // kOther leaves the switch and shares the trailing return, which differs from the SSL case
      // only in its log line.
      break;
  }
  log.trace("CFReadStreamGetError returned (%d, %lld)\n", -1, code);
  return Event(DLE_KIND_HTTP_FAILURE, error.code,
               curl_easy_strerror(static_cast<CURLcode>(error.code)));
}

// osErrno is used only for connect, send and receive failures; every other result ignores it.
HttpErrorMapping::StreamError HttpErrorMapping::fromLibraryResult(int result, long osErrno) {
  switch (static_cast<CURLcode>(result)) {
    case CURLE_COULDNT_CONNECT:
      // The system's reason when it gave one; a connection that could not
      // be made for no stated reason leaves the server unreached.
      return {Domain::kPOSIX, osErrno != 0 ? osErrno : EHOSTUNREACH};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // With an errno, send and receive failures take the POSIX path, so ECONNRESET becomes a
      // connection error and EPIPE an unreachable server; without one they count as a dropped
      // connection.
      if (osErrno != 0) return {Domain::kPOSIX, osErrno};
      return {Domain::kHTTP, kConnectionDropped};
    case CURLE_OPERATION_TIMEDOUT:
      return {Domain::kPOSIX, ETIMEDOUT};
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return {Domain::kHTTP, kConnectionDropped};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // An unresolvable host and an unresolvable proxy both become NetDB code 8, so both end as
      // the server unreachable.
      return {Domain::kNetDB, kNetDBNoName};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return {Domain::kHTTP, kUnparsable};
    case CURLE_TOO_MANY_REDIRECTS:
      return {Domain::kHTTP, kRedirectLoop};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {Domain::kHTTP, kBadURL};
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return {Domain::kHTTP, kAuthenticationTypeUnsupported};
    case CURLE_PROXY:
      return {Domain::kHTTP, kProxyConnectionFailure};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return {Domain::kSSL, result};
    default:
      // Every other curl result, out of memory among them, goes to kOther and ends as an HTTP
      // failure.
      return {Domain::kOther, result};
  }
}
