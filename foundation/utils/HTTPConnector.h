#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/utils/HTTPRequest.h"

namespace KIVOUtils {

class HTTPCancelPort;
class HTTPTransfer;
struct HTTPTransferResult;

// Sends one HTTPRequest at a time, synchronously, through the system proxy
// (the http_proxy, https_proxy and no_proxy environment), and answers with a
// result code, the response headers and the body. A proxy's 407 is answered
// with the proxy credentials, a server's 401 that follows with the server
// credentials. Certificates are always verified; QUORVANE_CA_FILE may name
// the PEM file of the authorities to trust in place of the system's.
//
// Result codes of sendHTTPRequest:
//   0        a response with a status below 400 or above 599 (not 407)
//   2        time-out: the wait ended before the response was complete
//   4        invalid arguments: url or method empty
//   5        cancelled through the cancel port; the request could not be
//            built or sent; credentials could not be applied; the connection
//            ended without a response
//   65 / 66  socket failure (refused, reset) / name resolution failure
//   68 / 70  the HTTP exchange broke off (e.g. a truncated body) / any other
//            failure, TLS failures other than the three below included
//   97 / 98 / 99  TLS: untrusted root / chain not verified / expired certificate
//   190      the proxy still asks for authentication (407)
//   191      proxy authentication failed
//   400-599  the response's HTTP status (407 excepted)
//
// Logs go to `logger` (a kivo::AbstractLogger*) with the tag "HTTPConnector",
// else to the utilities' fallback hooks. Kept out of the log: the request's
// "Authorization" header, the values of "Cookie" and "Set-Cookie" headers
// (their names show), a "Location" header's query, and a form body (only
// its size shows). One thread at a time; another thread cancels the send in
// flight with CancelRequest.
class HTTPConnector {
 public:
  HTTPConnector();
  ~HTTPConnector();
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;

  void setLogger(void* logger) { logger_ = logger; }
  // False, and the stored pair unchanged, for an empty user name. The name
  // may be "domain\user".
  bool setProxyCredentials(const std::string& userName, const std::string& password);

  // The whole exchange with its credential retries. Response headers are
  // added to `responseHeaders` (cleared only before a retry); `responseBody`
  // is replaced only when a complete response brought a body.
  int sendHTTPRequest(const HTTPRequest& request,
                      std::map<std::string, std::string>* responseHeaders,
                      std::string& responseBody);
  // The status of the last response that arrived whole; 0 before any.
  int getHTTPResponseCode() const { return lastResponseCode_; }
  // The GUID of the send in flight (renewed before each send); its cancel
  // port is named "Cancel Port" + this GUID. Any thread may ask.
  std::string getCancelPortGUID() const;
  // Sends message 1 to the cancel port of the send in flight, which then
  // answers 5; false when no send waits under that port name.
  static bool CancelRequest(const std::string& cancelPortGUID);

  // The URL with the parameters appended, "?" first when the URL has no
  // query yet, else "&"; names and values as they are (not escaped).
  static std::string AddQueryParamsToUrl(const std::string& url,
                                         const std::multimap<std::string, std::string>& params);
  // Splits `url` into the request's url (the host), path (after the first
  // "/" past the host, without it) and port: the explicit port when the URL
  // names one, else 443 for "https" and 80 otherwise. Always true.
  static bool FillHttpRequestFromUrl(const std::string& url, HTTPRequest& request);

  // The request's URL text: url, then ":" and port when port is not 0, then path.
  static std::string ComposedUrl(const HTTPRequest& request);

 private:
  struct Exchange;

  int sendHTTPRequestOnce(Exchange& exchange);
  int readResponse(Exchange& exchange, const HTTPTransferResult& result);
  int streamError(const HTTPTransferResult& result);
  void readResponseHeaders(Exchange& exchange, const HTTPTransferResult& result);
  void readResponseBody(Exchange& exchange, const HTTPTransferResult& result);
  void inflateBody(Exchange& exchange);
  int proxyAttempts(Exchange& exchange, int result);
  bool applyAuthenticationCredentials(Exchange& exchange, bool proxy, const std::string& userName,
                                      const std::string& password);
  void renewCancelPortGUID();
  void reportProxy();
  void logRequest(const HTTPRequest& request);
  void logResponse(const HTTPRequest& request, const std::map<std::string, std::string>& headers);

  std::string proxyUserName_;
  std::string proxyPassword_;
  void* logger_ = nullptr;
  mutable std::mutex guidMutex_;  // guards cancelPortGUID_
  std::string cancelPortGUID_;
  // No operation sets the server pair: a 401 after proxy authentication is
  // answered with empty credentials.
  std::string serverUserName_;
  std::string serverPassword_;
  int lastResponseCode_ = 0;
};

}  // namespace KIVOUtils
