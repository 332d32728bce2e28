#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KIVOUtils {

class HTTPCancelPort;

// Where a failed transfer went wrong, in the terms HTTPConnector reports.
enum class HTTPStreamDomain {
  kPOSIX,             // a socket call failed (refused, reset, ...)
  kNetDB,             // name resolution
  kHTTP,              // the server broke the HTTP exchange (truncated body, bad reply)
  kSSLUntrustedRoot,  // the chain ends in a root that is not trusted
  kSSLNotVerified,    // the chain could not be verified up to a root
  kSSLExpired,        // a certificate of the chain has expired
  kOther,
};

// The authentication schemes a 401 or 407 challenge may ask for.
enum class HTTPAuthScheme { kNone, kBasic, kDigest, kNTLM, kNegotiate };

// What one perform brought back.
struct HTTPTransferResult {
  enum class Outcome {
    kComplete,    // a response arrived whole: status, headers and body
    kNoResponse,  // the connection ended before any response header
    kTimedOut,    // the wait ended first, whatever phase the transfer was in
    kCancelled,   // the cancel port was told to cancel
    kFailed,      // see domain and code
  };
  Outcome outcome = Outcome::kFailed;
  HTTPStreamDomain domain = HTTPStreamDomain::kOther;
  int code = 0;  // the error number of the failure (errno for kPOSIX)
  std::string errorText;
  long status = 0;
  // The final response's header fields in arrival order, as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One reusable HTTP transfer over the system's HTTP library: the request and
// the credentials set on it stay for the following performs, as a request
// message would that is sent again. Redirects are not followed; bodies are
// handed back as received (never decoded). The proxy comes from the
// http_proxy, https_proxy and no_proxy environment. Certificates are always
// verified, against the PEM file named by QUORVANE_CA_FILE when set, else
// against the system's authorities. One thread at a time.
class HTTPTransfer {
 public:
  HTTPTransfer();
  ~HTTPTransfer();
  HTTPTransfer(const HTTPTransfer&) = delete;
  HTTPTransfer& operator=(const HTTPTransfer&) = delete;

  // False when the library could not make a transfer; nothing else works then.
  bool valid() const;

  // The request the next performs send. `body` is sent only when non-null,
  // and must outlive the performs. Header fields are sent as given.
  void setRequest(const std::string& url, const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string* body);
  // Credentials for the proxy (407) or the server (401) under `scheme`.
  // False when the library refuses them.
  bool setProxyCredentials(HTTPAuthScheme scheme, const std::string& user,
                           const std::string& password);
  bool setServerCredentials(HTTPAuthScheme scheme, const std::string& user,
                            const std::string& password);

  // Sends the request and waits at most `timeoutSeconds` (at least 1 ms) for
  // the whole response. `cancelPort`, when given, is watched during the wait.
  HTTPTransferResult perform(int timeoutSeconds, const HTTPCancelPort* cancelPort);

  // The library's handle and the callbacks' view of a perform (.cpp only).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace KIVOUtils
