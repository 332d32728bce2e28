/*
 * Runs single HTTP exchanges over one libcurl easy handle and sorts each outcome into an
 * HTTPTransferResult. The constructor sets the handle up once and points the body, header and
 * progress callbacks at the shared State. setRequest and the credential setters then prepare the
 * next exchange, and perform runs it. Only while perform runs does State hold pointers to the
 * local result and the cancel port, which the callbacks fill or poll. Library failures pass
 * through Classify, which picks an outcome, an error domain and a code.
 */
#include "foundation/utils/HTTPTransfer.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <cstdlib>
#include <mutex>

#include "foundation/utils/HTTPCancelPort.h"

namespace KIVOUtils {

// The handle keeps using headerList while it is set, so the list is freed only when setRequest
// replaces it or the destructor runs.
struct HTTPTransfer::State {
  CURL* curl = nullptr;
  curl_slist* headerList = nullptr;
  std::string url, method;
  // Filled by the callbacks during one perform.
  HTTPTransferResult* result = nullptr;
  const HTTPCancelPort* cancelPort = nullptr;
};

namespace {

// curl_global_init must not run on several threads at once; call_once makes the first construction
// on any thread run it exactly once.
void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning fewer bytes than were given would make the library abort the transfer, so the full
// count is always reported as taken.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HTTPTransfer::State*>(user);
  state->result->body.append(data, size * count);
  return size * count;
}

// Keeps the fields of the last response only: a new status line (after an
// interim or a proxy's response) starts the list again.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  // For example, "Content-Type: text/html\r\n" becomes the pair ("Content-Type", "text/html"). The
  // blank line that ends the headers has no colon and is skipped.
  auto* state = static_cast<HTTPTransfer::State*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto& headers = state->result->headers;
  if (line.compare(0, 5, "HTTP/") == 0) {
    headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    headers.emplace_back(line.substr(0, colon), line.substr(start));
  }
  return size * count;
}

// A nonzero return aborts perform with CURLE_ABORTED_BY_CALLBACK, which Classify reports as
// kCancelled. The library calls this only because the constructor sets CURLOPT_NOPROGRESS to 0.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<HTTPTransfer::State*>(user);
  return state->cancelPort != nullptr && state->cancelPort->cancelled() ? 1 : 0;
}

// kNone, and any value outside the listed cases, yields CURLAUTH_ANY, so the library picks from
// the schemes the peer offers.
unsigned long AuthMask(HTTPAuthScheme scheme) {
  switch (scheme) {
    case HTTPAuthScheme::kBasic:
      return CURLAUTH_BASIC;
    case HTTPAuthScheme::kDigest:
      return CURLAUTH_DIGEST;
    case HTTPAuthScheme::kNTLM:
      return CURLAUTH_NTLM;
    case HTTPAuthScheme::kNegotiate:
      return CURLAUTH_NEGOTIATE;
    case HTTPAuthScheme::kNone:
      break;
  }
  return CURLAUTH_ANY;
}

// A chain that reaches a self-signed root nobody trusts differs from one that
// reaches no root at all; any other refusal (a name the certificate does not
// hold, a certificate not yet valid, ...) is none of the three.
HTTPStreamDomain CertificateDomain(CURL* curl) {
  // If the query fails, verify stays 0 and the result is kOther.
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return HTTPStreamDomain::kSSLExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return HTTPStreamDomain::kSSLUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return HTTPStreamDomain::kSSLNotVerified;
    default:
      return HTTPStreamDomain::kOther;
  }
}

// Sorts a library failure into the outcome and error domain callers report.
void Classify(CURL* curl, CURLcode code, HTTPTransferResult& result) {
  // This starts as the library code. The POSIX branch below may replace it with the OS errno.
  result.code = code;
  result.errorText = curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      result.outcome = HTTPTransferResult::Outcome::kTimedOut;
      return;
    case CURLE_ABORTED_BY_CALLBACK:
      result.outcome = HTTPTransferResult::Outcome::kCancelled;
      return;
    case CURLE_GOT_NOTHING:
      result.outcome = HTTPTransferResult::Outcome::kNoResponse;
      return;
    default:
      break;
  }
  // The three early returns above leave domain untouched; only kFailed results get a domain.
  result.outcome = HTTPTransferResult::Outcome::kFailed;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      result.domain = HTTPStreamDomain::kNetDB;
      return;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      long osErrno = 0;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
      result.domain = HTTPStreamDomain::kPOSIX;
      // When the OS recorded no errno, the library code is kept, although the domain is still
      // kPOSIX.
      if (osErrno != 0) result.code = static_cast<int>(osErrno);
      return;
    }
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      result.domain = HTTPStreamDomain::kHTTP;
      return;
    case CURLE_PEER_FAILED_VERIFICATION:
      result.domain = CertificateDomain(curl);
      return;
    default:
      result.domain = HTTPStreamDomain::kOther;
      return;
  }
}

}  // namespace

HTTPTransfer::HTTPTransfer() : state_(std::make_unique<State>()) {
  InitializeOnce();
  state_->curl = curl_easy_init();
  if (state_->curl == nullptr) return;
  CURL* curl = state_->curl;
  // NOSIGNAL keeps the library from using signals for timeouts. FOLLOWLOCATION 0 returns redirects
  // to the caller as their 3xx status. VERIFYHOST 2 requires the certificate to match the host
  // name.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An unset or empty variable leaves the library's default CA bundle in use.
  if (const char* caFile = std::getenv("QUORVANE_CA_FILE"); caFile != nullptr && *caFile != '\0')
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  // Each callback receives the State. Because it sits behind state_, its address stays fixed for
  // the handle's life.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, state_.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, state_.get());
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state_.get());
}

HTTPTransfer::~HTTPTransfer() {
  // The header list is freed after the handle is cleaned up, because the handle may still refer to
  // it.
  if (state_->curl != nullptr) curl_easy_cleanup(state_->curl);
  curl_slist_free_all(state_->headerList);
}

// Other methods hand the handle to libcurl without checking it, so callers test this first.
bool HTTPTransfer::valid() const { return state_->curl != nullptr; }

void HTTPTransfer::setRequest(const std::string& url, const std::string& method,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string* body) {
  CURL* curl = state_->curl;
  state_->url = url;
  state_->method = method;
  // The URL is copied into State first, so the pointer passed to the library stays valid after the
  // caller's string goes away.
  curl_easy_setopt(curl, CURLOPT_URL, state_->url.c_str());
  curl_slist_free_all(state_->headerList);
  state_->headerList = nullptr;
  // An empty "Expect:" keeps the library from waiting for "100 Continue".
  state_->headerList = curl_slist_append(state_->headerList, "Expect:");
  for (const auto& [name, value] : headers)
    state_->headerList = curl_slist_append(state_->headerList, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, state_->headerList);
  // The body is not copied, so it must outlive perform. Setting the size first means a body
  // containing zero bytes is still sent whole.
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
  }
  // Only a bodiless GET uses the plain GET mode. For example, "POST" with a body is sent as a post
  // carrying that verb, and "DELETE" without a body sends the custom verb with no body.
  if (method == "GET" && body == nullptr)
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, state_->method.c_str());
}

bool HTTPTransfer::setProxyCredentials(HTTPAuthScheme scheme, const std::string& user,
                                       const std::string& password) {
  CURL* curl = state_->curl;
  // The && chain stops at the first failed option, leaving the rest unset, and returns false.
  return curl_easy_setopt(curl, CURLOPT_PROXYAUTH, AuthMask(scheme)) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str()) == CURLE_OK;
}

bool HTTPTransfer::setServerCredentials(HTTPAuthScheme scheme, const std::string& user,
                                        const std::string& password) {
  CURL* curl = state_->curl;
  return curl_easy_setopt(curl, CURLOPT_HTTPAUTH, AuthMask(scheme)) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str()) == CURLE_OK;
}

HTTPTransferResult HTTPTransfer::perform(int timeoutSeconds, const HTTPCancelPort* cancelPort) {
  HTTPTransferResult result;
  CURL* curl = state_->curl;
  // For example, 30 seconds becomes 30000 ms. Zero or a negative value becomes 1 ms, so the
  // exchange times out almost at once.
  const long timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000L : 1L;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // result lives on this call's stack. The callbacks run only inside curl_easy_perform, and the
  // pointers are cleared straight after it returns.
  state_->result = &result;
  state_->cancelPort = cancelPort;
  const CURLcode code = curl_easy_perform(curl);
  state_->result = nullptr;
  state_->cancelPort = nullptr;
  long connectStatus = 0;
  // The CONNECT code stays 0 when no proxy tunnel was opened.
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  // Only the proxy answers a CONNECT: some refuse its credentials with 401
  // and a server's challenge, which are their 407 and challenge.
  const bool tunnelRefused = connectStatus == 407 || connectStatus == 401;
  // For example, a proxy answering the CONNECT with 401 and "WWW-Authenticate: Basic" is reported
  // as 407 with "Proxy-Authenticate: Basic".
  if (connectStatus == 401)
    for (auto& header : result.headers)
      if (strcasecmp(header.first.c_str(), "WWW-Authenticate") == 0)
        header.first = "Proxy-Authenticate";
  // When the tunnel is refused, the proxy's headers and body are kept even though the library code
  // is an error.
  if (code == CURLE_OK || tunnelRefused) {
    // A proxy refusing the tunnel answers like a server would.
    long status = tunnelRefused ? 407 : 0;
    // CURLE_OK with a status still 0 means no response code was recorded, which is reported as
    // kNoResponse.
    if (status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    result.outcome = status == 0 ? HTTPTransferResult::Outcome::kNoResponse
                                 : HTTPTransferResult::Outcome::kComplete;
    return result;
  }
  // A failed exchange drops any partial headers and body, so callers never see half a response.
  result.headers.clear();
  result.body.clear();
  Classify(curl, code, result);
  return result;
}

}  // namespace KIVOUtils
