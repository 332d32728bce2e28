/*
 * Checks the HTTP error mapping from a status, a stream error or a curl result through to the
 * event's kind and code. Each event is also fed to a fresh DleErrorHandler to check the retry
 * decision and the wait it reports. The first test is one table whose rows go through Map, which
 * dispatches on each Input's source; library results run through fromLibraryResult and then
 * handleStreamError as one chain. The second test checks only the message text of stream-error
 * events. Every row ending as a dropped connection makes handleErrorDomainHttp sleep 700 ms.
 */
#include "download/HttpErrorMapping.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "download/DleErrorHandler.h"
#include "download/testing/EngineRoot.h"

namespace {

using Domain = HttpErrorMapping::Domain;
using Rules = HttpErrorMapping::StatusRules;

// What a transfer ended with: a response's status (with its Retry-After and
// the download's rules), a stream error, or the HTTP library's result.
struct Input {
  // source picks which fields Map reads: status, retryAfter and rules for kStatus, stream for
  // kStream, result and osErrno for kLibrary; the rest stay at their defaults.
  enum Source { kStatus, kStream, kLibrary } source = kStatus;
  long status = 0;
  std::string retryAfter;
  Rules rules;
  HttpErrorMapping::StreamError stream;
  int result = 0;
  long osErrno = 0;
};

// Rules are built in member order, singleStream, noRetryOnSpecificHttpErrors, maxRetryAfter;
// Segmented means several streams, retries allowed and a 60-second maximum.
Rules Segmented() { return Rules{false, false, 60}; }
// maxRetryAfter lets a row move the Retry-After bound; one row passes 0 to check that it counts as
// 60.
Rules SingleStream(uint64_t maxRetryAfter = 60) { return Rules{true, false, maxRetryAfter}; }
// Sets noRetryOnSpecificHttpErrors, with or without a single stream, to check that it overrides
// both back-off and retry-now kinds.
Rules NoRetry(bool singleStream) { return Rules{singleStream, true, 60}; }

// The defaults give a segmented download and an empty Retry-After, which parses to 0.
Input Status(long status, Rules rules = Segmented(), const std::string& retryAfter = "") {
  Input input;
  input.source = Input::kStatus;
  input.status = status;
  input.rules = rules;
  input.retryAfter = retryAfter;
  return input;
}
// Builds the stream error directly, bypassing fromLibraryResult, so any domain and code pair can
// be tried, including codes no curl result maps to, such as -9999.
Input Stream(Domain domain, int64_t code) {
  Input input;
  input.source = Input::kStream;
  input.stream = {domain, code};
  return input;
}
// osErrno defaults to 0, meaning curl saw no system error, which lets rows reach the EHOSTUNREACH
// and dropped-connection fallbacks.
Input Library(CURLcode result, long osErrno = 0) {
  Input input;
  input.source = Input::kLibrary;
  input.result = result;
  input.osErrno = osErrno;
  return input;
}

// kLibrary leaves the switch and takes the trailing return, which chains fromLibraryResult into
// handleStreamError as a failed transfer would.
DleErrorEvent Map(const Input& input) {
  switch (input.source) {
    case Input::kStatus:
      return HttpErrorMapping::mapHttpStatus(input.status, input.retryAfter, input.rules);
    case Input::kStream:
      return HttpErrorMapping::handleStreamError(input.stream);
    case Input::kLibrary:
      break;
  }
  return HttpErrorMapping::handleStreamError(
      HttpErrorMapping::fromLibraryResult(input.result, input.osErrno));
}

// The one table from what a transfer ended with to the error kind, and from
// there (the first such error of a download) to the retry decision and the
// wait before the retry.
TEST(HttpErrorMappingTest, EveryEndOfATransferHasItsKindDecisionAndWait) {
  testing_support::EngineRoot root;
  // waitMin and waitMax bound the handler's waitSeconds inclusively; 0, 0 means no wait, and an
  // equal pair means the Retry-After value is expected exactly.
  struct Case {
    const char* name;
    Input input;
    int32_t kind;
    int64_t code;
    int32_t decision;
    uint64_t waitMin, waitMax;
  };
  // Back-off rows whose Retry-After is missing, a date or 5 expect a wait from 10 to 14 seconds,
  // while 20, 30, 60 and 120 are expected exactly. Any Retry-After above the maximum, including
  // one too long to count, expects DLE_FATAL with no wait. Four rows end as a dropped connection,
  // code -4, so this table sleeps at least 2.8 seconds.
  const Case cases[] = {
      // HTTP statuses.
      {"100", Status(100), DLE_KIND_NONE, 0, DLE_NO_ERROR, 0, 0},
      {"200", Status(200), DLE_KIND_NONE, 0, DLE_NO_ERROR, 0, 0},
      {"204", Status(204), DLE_KIND_NONE, 0, DLE_NO_ERROR, 0, 0},
      {"206", Status(206), DLE_KIND_NONE, 0, DLE_NO_ERROR, 0, 0},
      {"304", Status(304), DLE_KIND_NONE, 0, DLE_NO_ERROR, 0, 0},
      {"207", Status(207), DLE_KIND_HTTP_FAILURE, 207, DLE_FATAL, 0, 0},
      {"301 after redirection", Status(301), DLE_KIND_HTTP_FAILURE, 301, DLE_FATAL, 0, 0},
      {"302", Status(302), DLE_KIND_HTTP_FAILURE, 302, DLE_FATAL, 0, 0},
      {"400", Status(400), DLE_KIND_HTTP_FAILURE, 400, DLE_FATAL, 0, 0},
      {"401", Status(401), DLE_KIND_AUTHENTICATION, 401, DLE_FATAL, 0, 0},
      {"403", Status(403), DLE_KIND_HTTP_FAILURE, 403, DLE_FATAL, 0, 0},
      {"404", Status(404), DLE_KIND_NOT_FOUND, 404, DLE_FATAL, 0, 0},
      {"407", Status(407), DLE_KIND_PROXY_AUTHENTICATION, 407, DLE_PAUSE_AND_REPORT, 0, 0},
      {"408", Status(408), DLE_KIND_TIMEOUT, 408, DLE_RETRY_NOW, 0, 0},
      {"408 single stream", Status(408, SingleStream()), DLE_KIND_BACK_OFF, 408, DLE_WAIT_AND_RETRY,
       10, 14},
      {"408 no retry", Status(408, NoRetry(true)), DLE_KIND_HTTP_FAILURE, 408, DLE_FATAL, 0, 0},
      {"416", Status(416), DLE_KIND_HTTP_FAILURE, 416, DLE_FATAL, 0, 0},
      {"429", Status(429), DLE_KIND_HTTP_FAILURE, 429, DLE_FATAL, 0, 0},
      {"429 single stream", Status(429, SingleStream()), DLE_KIND_BACK_OFF, 429, DLE_WAIT_AND_RETRY,
       10, 14},
      {"429 single stream, no retry", Status(429, NoRetry(true)), DLE_KIND_HTTP_FAILURE, 429,
       DLE_FATAL, 0, 0},
      {"500", Status(500), DLE_KIND_HTTP_FAILURE, 500, DLE_FATAL, 0, 0},
      {"502", Status(502), DLE_KIND_HTTP_FAILURE, 502, DLE_FATAL, 0, 0},
      {"503", Status(503), DLE_KIND_SERVER_BUSY, 503, DLE_RETRY_NOW, 0, 0},
      {"503 single stream", Status(503, SingleStream()), DLE_KIND_BACK_OFF, 503, DLE_WAIT_AND_RETRY,
       10, 14},
      {"503 no retry", Status(503, NoRetry(false)), DLE_KIND_HTTP_FAILURE, 503, DLE_FATAL, 0, 0},
      {"504", Status(504), DLE_KIND_SERVER_BUSY, 504, DLE_RETRY_NOW, 0, 0},
      {"504 single stream", Status(504, SingleStream()), DLE_KIND_BACK_OFF, 504, DLE_WAIT_AND_RETRY,
       10, 14},
      {"504 no retry", Status(504, NoRetry(true)), DLE_KIND_HTTP_FAILURE, 504, DLE_FATAL, 0, 0},
      // Retry-After, with back-off.
      {"Retry-After 30", Status(503, SingleStream(), "30"), DLE_KIND_BACK_OFF, 503,
       DLE_WAIT_AND_RETRY, 30, 30},
      {"Retry-After 5, below the wait", Status(429, SingleStream(), "5"), DLE_KIND_BACK_OFF, 429,
       DLE_WAIT_AND_RETRY, 10, 14},
      {"Retry-After at the maximum", Status(429, SingleStream(), "60"), DLE_KIND_BACK_OFF, 429,
       DLE_WAIT_AND_RETRY, 60, 60},
      {"Retry-After above the maximum", Status(429, SingleStream(), "61"), DLE_KIND_HTTP_FAILURE,
       429, DLE_FATAL, 0, 0},
      {"Retry-After 120", Status(503, SingleStream(), "120"), DLE_KIND_HTTP_FAILURE, 503, DLE_FATAL,
       0, 0},
      {"Retry-After 120, maximum 120", Status(503, SingleStream(120), "120"), DLE_KIND_BACK_OFF,
       503, DLE_WAIT_AND_RETRY, 120, 120},
      {"maximum 0 counts as 60", Status(503, SingleStream(0), "61"), DLE_KIND_HTTP_FAILURE, 503,
       DLE_FATAL, 0, 0},
      {"Retry-After with trailing text", Status(503, SingleStream(), "20 seconds"),
       DLE_KIND_BACK_OFF, 503, DLE_WAIT_AND_RETRY, 20, 20},
      {"Retry-After as a date", Status(503, SingleStream(), "Wed, 21 Oct 2015 07:28:00 GMT"),
       DLE_KIND_BACK_OFF, 503, DLE_WAIT_AND_RETRY, 10, 14},
      {"Retry-After too long to count", Status(503, SingleStream(), "99999999999999999999"),
       DLE_KIND_HTTP_FAILURE, 503, DLE_FATAL, 0, 0},
      {"Retry-After without back-off", Status(503, Segmented(), "30"), DLE_KIND_SERVER_BUSY, 503,
       DLE_RETRY_NOW, 0, 0},
      // Stream errors.
      {"POSIX ENETRESET", Stream(Domain::kPOSIX, ENETRESET), DLE_KIND_CONNECTION_ERROR, ENETRESET,
       DLE_RETRY_NOW, 0, 0},
      {"POSIX ECONNREFUSED", Stream(Domain::kPOSIX, ECONNREFUSED), DLE_KIND_CONNECTION_ERROR,
       ECONNREFUSED, DLE_RETRY_NOW, 0, 0},
      {"POSIX ECONNRESET", Stream(Domain::kPOSIX, ECONNRESET), DLE_KIND_CONNECTION_ERROR,
       ECONNRESET, DLE_RETRY_NOW, 0, 0},
      {"POSIX ETIMEDOUT", Stream(Domain::kPOSIX, ETIMEDOUT), DLE_KIND_TIMEOUT, ETIMEDOUT,
       DLE_RETRY_NOW, 0, 0},
      {"POSIX EHOSTUNREACH", Stream(Domain::kPOSIX, EHOSTUNREACH), DLE_KIND_SERVER_UNREACHABLE,
       EHOSTUNREACH, DLE_RETRY_NOW, 0, 0},
      {"NetDB no name", Stream(Domain::kNetDB, 8), DLE_KIND_SERVER_UNREACHABLE, 8, DLE_RETRY_NOW, 0,
       0},
      {"NetDB other", Stream(Domain::kNetDB, 2), DLE_KIND_HTTP_FAILURE, 2, DLE_FATAL, 0, 0},
      {"HTTP connection dropped", Stream(Domain::kHTTP, -4), DLE_KIND_CONNECTION_ERROR, -4,
       DLE_RETRY_NOW, 0, 0},
      {"HTTP bad URL", Stream(Domain::kHTTP, -3), DLE_KIND_NOT_FOUND, -3, DLE_FATAL, 0, 0},
      {"HTTP redirect loop", Stream(Domain::kHTTP, -2), DLE_KIND_REDIRECT_LOOP, -2, DLE_FATAL, 0,
       0},
      {"HTTP unparsable", Stream(Domain::kHTTP, -1), DLE_KIND_UNPARSABLE_RESPONSE, -1,
       DLE_RETRY_NOW, 0, 0},
      {"HTTP authentication type", Stream(Domain::kHTTP, -1000), DLE_KIND_AUTHENTICATION, -1000,
       DLE_FATAL, 0, 0},
      {"HTTP user name format", Stream(Domain::kHTTP, -1001), DLE_KIND_OTHER_HTTP, -1001, DLE_FATAL,
       0, 0},
      {"HTTP proxy failure", Stream(Domain::kHTTP, -2094), DLE_KIND_SERVER_UNREACHABLE, -2094,
       DLE_RETRY_NOW, 0, 0},
      {"HTTP other", Stream(Domain::kHTTP, -9999), DLE_KIND_OTHER_HTTP, -9999, DLE_FATAL, 0, 0},
      {"SSL", Stream(Domain::kSSL, CURLE_PEER_FAILED_VERIFICATION), DLE_KIND_HTTP_FAILURE,
       CURLE_PEER_FAILED_VERIFICATION, DLE_FATAL, 0, 0},
      {"other domain", Stream(Domain::kOther, 12345), DLE_KIND_HTTP_FAILURE, 12345, DLE_FATAL, 0,
       0},
      // The HTTP library's results.
      {"refused", Library(CURLE_COULDNT_CONNECT, ECONNREFUSED), DLE_KIND_CONNECTION_ERROR,
       ECONNREFUSED, DLE_RETRY_NOW, 0, 0},
      {"network unreachable", Library(CURLE_COULDNT_CONNECT, ENETUNREACH),
       DLE_KIND_SERVER_UNREACHABLE, ENETUNREACH, DLE_RETRY_NOW, 0, 0},
      {"no connection, no reason", Library(CURLE_COULDNT_CONNECT), DLE_KIND_SERVER_UNREACHABLE,
       EHOSTUNREACH, DLE_RETRY_NOW, 0, 0},
      {"timed out", Library(CURLE_OPERATION_TIMEDOUT), DLE_KIND_TIMEOUT, ETIMEDOUT, DLE_RETRY_NOW,
       0, 0},
      {"reset while receiving", Library(CURLE_RECV_ERROR, ECONNRESET), DLE_KIND_CONNECTION_ERROR,
       ECONNRESET, DLE_RETRY_NOW, 0, 0},
      {"receive failed, no reason", Library(CURLE_RECV_ERROR), DLE_KIND_CONNECTION_ERROR, -4,
       DLE_RETRY_NOW, 0, 0},
      {"send failed", Library(CURLE_SEND_ERROR, EPIPE), DLE_KIND_SERVER_UNREACHABLE, EPIPE,
       DLE_RETRY_NOW, 0, 0},
      {"body cut short", Library(CURLE_PARTIAL_FILE), DLE_KIND_CONNECTION_ERROR, -4, DLE_RETRY_NOW,
       0, 0},
      {"nothing answered", Library(CURLE_GOT_NOTHING), DLE_KIND_CONNECTION_ERROR, -4, DLE_RETRY_NOW,
       0, 0},
      {"host unknown", Library(CURLE_COULDNT_RESOLVE_HOST), DLE_KIND_SERVER_UNREACHABLE, 8,
       DLE_RETRY_NOW, 0, 0},
      {"proxy unknown", Library(CURLE_COULDNT_RESOLVE_PROXY), DLE_KIND_SERVER_UNREACHABLE, 8,
       DLE_RETRY_NOW, 0, 0},
      {"weird reply", Library(CURLE_WEIRD_SERVER_REPLY), DLE_KIND_UNPARSABLE_RESPONSE, -1,
       DLE_RETRY_NOW, 0, 0},
      {"bad content encoding", Library(CURLE_BAD_CONTENT_ENCODING), DLE_KIND_UNPARSABLE_RESPONSE,
       -1, DLE_RETRY_NOW, 0, 0},
      {"too many redirects", Library(CURLE_TOO_MANY_REDIRECTS), DLE_KIND_REDIRECT_LOOP, -2,
       DLE_FATAL, 0, 0},
      {"malformed URL", Library(CURLE_URL_MALFORMAT), DLE_KIND_NOT_FOUND, -3, DLE_FATAL, 0, 0},
      {"unsupported scheme", Library(CURLE_UNSUPPORTED_PROTOCOL), DLE_KIND_NOT_FOUND, -3, DLE_FATAL,
       0, 0},
      {"authentication failed", Library(CURLE_AUTH_ERROR), DLE_KIND_AUTHENTICATION, -1000,
       DLE_FATAL, 0, 0},
      {"proxy handshake failed", Library(CURLE_PROXY), DLE_KIND_SERVER_UNREACHABLE, -2094,
       DLE_RETRY_NOW, 0, 0},
      {"certificate not verified", Library(CURLE_PEER_FAILED_VERIFICATION), DLE_KIND_HTTP_FAILURE,
       CURLE_PEER_FAILED_VERIFICATION, DLE_FATAL, 0, 0},
      {"TLS handshake failed", Library(CURLE_SSL_CONNECT_ERROR), DLE_KIND_HTTP_FAILURE,
       CURLE_SSL_CONNECT_ERROR, DLE_FATAL, 0, 0},
      {"authority file unreadable", Library(CURLE_SSL_CACERT_BADFILE), DLE_KIND_HTTP_FAILURE,
       CURLE_SSL_CACERT_BADFILE, DLE_FATAL, 0, 0},
      {"out of memory", Library(CURLE_OUT_OF_MEMORY), DLE_KIND_HTTP_FAILURE, CURLE_OUT_OF_MEMORY,
       DLE_FATAL, 0, 0},
  };
  // Each row runs under SCOPED_TRACE, so a failed expectation names its row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DleErrorEvent event = Map(c.input);
    EXPECT_EQ(c.kind, event.kind);
    // A success event is expected to carry code 0, not its status, since mapHttpStatus returns a
    // default event for it.
    EXPECT_EQ(c.kind == DLE_KIND_NONE ? 0 : c.code, event.code);
    // A new handler per row makes each event the first error of its download, so no decision
    // depends on an earlier row.
    DleErrorHandler handler;
    EXPECT_EQ(c.decision, handler.classify(event));
    DleErrorInfo info;
    // copyError is read after classify, and its waitSeconds is what the bounds check; every row
    // that does not back off expects 0.
    handler.copyError(info);
    EXPECT_GE(info.waitSeconds, c.waitMin);
    EXPECT_LE(info.waitSeconds, c.waitMax);
  }
}

// Only the message is checked here; kinds and codes are covered by the table above.
TEST(HttpErrorMappingTest, StreamErrorsCarryTheirMessages) {
  testing_support::EngineRoot root;
  struct Case {
    const char* name;
    HttpErrorMapping::StreamError error;
    std::string message;
  };
  // The HTTP and NetDB texts must match the fixed strings in HttpErrorMapping.cpp, spelling
  // included; the POSIX text comes from strerror, so the refused row depends on the platform's
  // wording.
  const Case cases[] = {
      {"dropped", {Domain::kHTTP, -4}, "Connection Dropped"},
      {"bad URL", {Domain::kHTTP, -3}, "Could not retreive url for request/response."},
      {"loop", {Domain::kHTTP, -2}, "A loop was detected during redirection."},
      {"unparsable", {Domain::kHTTP, -1}, "Could not parse the request/response."},
      {"proxy", {Domain::kHTTP, -2094}, "http 2094 error (http proxy may be set)"},
      {"other HTTP", {Domain::kHTTP, -7}, "An unknown error has occured."},
      {"no network", {Domain::kNetDB, 8}, "Network unavailable."},
      {"other NetDB", {Domain::kNetDB, 3}, "An unknown error has occured."},
      {"refused", {Domain::kPOSIX, ECONNREFUSED}, "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "dropped" row also makes this call sleep 700 ms before it returns.
    EXPECT_EQ(c.message, HttpErrorMapping::handleStreamError(c.error).message);
  }
}

}  // namespace
