/*
 * Runs one HTTP exchange for sendHTTPRequest. It checks the arguments, logs the request, and
 * builds an Exchange that binds the caller's header map and body for the whole exchange.
 * sendHTTPRequestOnce then rebuilds the header fields and reuses a single HTTPTransfer, created on
 * the first send. It waits on a cancel port named from the current GUID and maps the outcome to a
 * result code. readResponse copies the status, headers and body and inflates gzip. When the result
 * is 190, proxyAttempts resends with credentials matched to the challenge in the latest complete
 * response. The GUID is renewed before every send, under a mutex, so another thread can read it
 * and cancel.
 */
#include "foundation/utils/HTTPConnector.h"

#include <cstdlib>
#include <vector>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/HTTPCancelPort.h"
#include "foundation/utils/HTTPTransfer.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

namespace {

// The log tag of every message from this file.
constexpr char kComponent[] = "HTTPConnector";
// The cancel port's name is this prefix plus the GUID; CancelRequest builds the same name, so the
// two must stay identical.
constexpr char kCancelPortPrefix[] = "Cancel Port";

// Results of sendHTTPRequest.
constexpr int kSuccess = 0;
constexpr int kTimedOut = 2;
constexpr int kInvalidArguments = 4;
constexpr int kFailed = 5;
// proxyAttempts retries only on this code; it turns into 191 once the retries run out.
constexpr int kProxyAuthenticationRequired = 190;
constexpr int kProxyAuthenticationFailed = 191;

// The stream status numbers the log reports.
constexpr int kStreamOpen = 2;
constexpr int kStreamAtEnd = 5;
constexpr int kStreamError = 7;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Lowercases both names, so "user-agent" and "User-Agent" count as one field.
bool SameName(const std::string& a, const std::string& b) {
  return StringUtils::ToLower(a) == StringUtils::ToLower(b);
}

// A field set on a request replaces one of the same name in any letter case.
void AddHTTPHeader(HeaderList& fields, const std::string& name, const std::string& value) {
  // An empty name or value adds nothing and also leaves any same-named field in place.
  if (name.empty() || value.empty()) return;
  // erase returns the next element, so the loop neither skips nor revisits a field after removing
  // one.
  for (auto it = fields.begin(); it != fields.end();)
    it = SameName(it->first, name) ? fields.erase(it) : it + 1;
  fields.emplace_back(name, value);
}

// Defaults go first, and caller fields after, replacing any of the same name. The count check is
// case-sensitive, so a caller's "user-agent" still lets the default "User-Agent" in. The caller's
// field then removes it through AddHTTPHeader's case-insensitive match, and only "user-agent:
// probe/2" remains.
HeaderList HTTPHeaders(const HTTPRequest& request) {
  HeaderList fields;
  const std::pair<const char*, const char*> defaults[] = {
      {"User-Agent", "Quorvane"},
      {"Content-Type", "text/xml; charset=utf-8"},
      {"Connection", "close"},
  };
  for (const auto& [name, value] : defaults)
    if (request.headers.count(name) == 0) AddHTTPHeader(fields, name, value);
  // The caller's own Accept-Encoding, in any letter case, replaces this value when the caller
  // fields are added next.
  if (request.compression && request.headers.count("Accept-Encoding") == 0)
    AddHTTPHeader(fields, "Accept-Encoding", "compress, gzip");
  for (const auto& [name, value] : request.headers) AddHTTPHeader(fields, name, value);
  return fields;
}

// The method match is case-sensitive, so "post" or "PATCH" sends no body and no Content-Length,
// and an empty body is never sent.
bool SendsBody(const HTTPRequest& request) {
  return (request.method == "PUT" || request.method == "POST") && !request.body.empty();
}

// Iterates the map in its sorted, case-sensitive key order, one "name : value" line each.
std::string HeaderLines(const std::map<std::string, std::string>& headers, bool hideAuthorization) {
  std::string lines;
  for (const auto& [name, value] : headers) {
    const std::string lower = StringUtils::ToLower(name);
    // Only the request log hides Authorization; logResponse passes false.
    if (hideAuthorization && lower == "authorization") continue;
    // A cookie may hold a session: only its header's name shows.
    if (lower == "set-cookie" || lower == "cookie") {
      lines += name + "\n";
      continue;
    }
    // A redirect's query may carry a sign-in's code or token.
    lines += name + " : " + (lower == "location" ? value.substr(0, value.find('?')) : value) + "\n";
  }
  return lines;
}

// The body as the log shows it: a form's values (tokens, secrets, codes)
// are left out, like the "Authorization" header.
std::string LoggedBody(const HTTPRequest& request) {
  // Both the header name and the value prefix are matched case-insensitively. A 38-byte form body
  // logs as "<38 bytes of form data>\n".
  for (const auto& [name, value] : request.headers)
    if (StringUtils::ToLower(name) == "content-type" &&
        StringUtils::ToLower(value).rfind("application/x-www-form-urlencoded", 0) == 0)
      return "<" + std::to_string(request.body.size()) + " bytes of form data>\n";
  return request.body;
}

// The scheme a challenge field ("Basic realm=...") asks for.
HTTPAuthScheme SchemeOf(const std::string& challenge) {
  // With no blank the whole text is the word: "Basic realm=x" gives "basic", and "NTLM" alone
  // gives "ntlm". Any other word gives kNone.
  const std::string word = StringUtils::ToLower(challenge.substr(0, challenge.find(' ')));
  if (word == "basic") return HTTPAuthScheme::kBasic;
  if (word == "digest") return HTTPAuthScheme::kDigest;
  if (word == "ntlm") return HTTPAuthScheme::kNTLM;
  if (word == "negotiate") return HTTPAuthScheme::kNegotiate;
  return HTTPAuthScheme::kNone;
}

// The platform's numbers for the error domains, as the log shows them.
int DomainNumber(HTTPStreamDomain domain) {
  switch (domain) {
    case HTTPStreamDomain::kPOSIX:
      return 1;
    case HTTPStreamDomain::kSSLUntrustedRoot:
    case HTTPStreamDomain::kSSLNotVerified:
    case HTTPStreamDomain::kSSLExpired:
      return 3;
    case HTTPStreamDomain::kHTTP:
      return 4;
    case HTTPStreamDomain::kNetDB:
      return 12;
    case HTTPStreamDomain::kOther:
      break;
  }
  return -1;
}

// The result code the caller gets: the three TLS domains each have their own code, and kOther
// falls through to 70.
int DomainResult(HTTPStreamDomain domain) {
  switch (domain) {
    case HTTPStreamDomain::kPOSIX:
      return 65;
    case HTTPStreamDomain::kNetDB:
      return 66;
    case HTTPStreamDomain::kHTTP:
      return 68;
    case HTTPStreamDomain::kSSLUntrustedRoot:
      return 97;
    case HTTPStreamDomain::kSSLNotVerified:
      return 98;
    case HTTPStreamDomain::kSSLExpired:
      return 99;
    case HTTPStreamDomain::kOther:
      break;
  }
  return 70;
}

// A response-less end counts as at-end, a time-out or cancel as still open, and only kFailed as an
// error.
int StreamStatus(HTTPTransferResult::Outcome outcome) {
  switch (outcome) {
    case HTTPTransferResult::Outcome::kComplete:
    case HTTPTransferResult::Outcome::kNoResponse:
      return kStreamAtEnd;
    case HTTPTransferResult::Outcome::kTimedOut:
    case HTTPTransferResult::Outcome::kCancelled:
      return kStreamOpen;
    case HTTPTransferResult::Outcome::kFailed:
      break;
  }
  return kStreamError;
}

// "http://user@host:3128/" -> host and port (0 when the text names none).
void ProxyHostAndPort(std::string text, std::string& host, int& port) {
  if (const size_t scheme = text.find("://"); scheme != std::string::npos)
    text = text.substr(scheme + 3);
  if (const size_t at = text.rfind('@'); at != std::string::npos) text = text.substr(at + 1);
  text = text.substr(0, text.find('/'));
  const size_t colon = text.rfind(':');
  host = text.substr(0, colon);
  port = colon == std::string::npos ? 0 : StringUtils::NativeStringToInt(text.substr(colon + 1));
}

// The lower-case variable wins. An empty value counts as unset, both for the fallback to the
// upper-case one and for the answer.
const char* ProxyVariable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// Lives for one sendHTTPRequest call. Its references alias the caller's request and outputs, so
// every retry writes straight into them, and the URL is composed once for all sends.
struct HTTPConnector::Exchange {
  const HTTPRequest& request;
  std::map<std::string, std::string>& headers;
  std::string& body;
  const std::string url;
  std::unique_ptr<HTTPTransfer> transfer;  // made by the first send, reused after
  HeaderList latestHeaders;                // of the latest complete response
};

HTTPConnector::HTTPConnector() = default;
HTTPConnector::~HTTPConnector() = default;

bool HTTPConnector::setProxyCredentials(const std::string& userName, const std::string& password) {
  // Returns before assigning, so an earlier pair stays in force.
  if (userName.empty()) {
    UtilityLog(logger_, kivo::TRACE, kComponent, "%s",
               "Empty userName while setting proxy credentials for HTTP request");
    return false;
  }
  proxyUserName_ = userName;
  proxyPassword_ = password;
  return true;
}

std::string HTTPConnector::getCancelPortGUID() const {
  // Locked because a cancelling thread may read the GUID while the send thread renews it.
  std::lock_guard<std::mutex> hold(guidMutex_);
  return cancelPortGUID_;
}

// Static, so any thread holding a GUID can cancel without the connector. It only works while the
// send with that GUID waits on its port.
bool HTTPConnector::CancelRequest(const std::string& cancelPortGUID) {
  return HTTPCancelPort::SendMessage(kCancelPortPrefix + cancelPortGUID,
                                     HTTPCancelPort::kCancelMessage);
}

void HTTPConnector::renewCancelPortGUID() {
  // The GUID is made outside the lock; only the assignment is guarded.
  std::string guid;
  StringUtils::GUIDString(guid);
  std::lock_guard<std::mutex> hold(guidMutex_);
  cancelPortGUID_ = guid;
}

std::string HTTPConnector::ComposedUrl(const HTTPRequest& request) {
  std::string url = request.url;
  if (request.port != 0) url += ":" + std::to_string(request.port);
  return url + request.path;
}

int HTTPConnector::sendHTTPRequest(const HTTPRequest& request,
                                   std::map<std::string, std::string>* responseHeaders,
                                   std::string& responseBody) {
  // Checked before anything is logged or sent, so `responseBody` and the headers stay untouched on
  // code 4.
  if (request.url.empty() || request.method.empty() || responseHeaders == nullptr) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "%s", "Invalid arguments to SendHTTPRequest");
    return kInvalidArguments;
  }
  logRequest(request);
  // No transfer yet: the first sendHTTPRequestOnce creates it, and the retries reuse it with the
  // credentials set on it.
  Exchange exchange{request, *responseHeaders, responseBody, ComposedUrl(request), nullptr, {}};
  // A fresh GUID before each send gives each wait its own port name, so a cancel meant for an
  // earlier send cannot reach a later one.
  renewCancelPortGUID();
  int result = sendHTTPRequestOnce(exchange);
  // Any result but 190 passes through unchanged.
  result = proxyAttempts(exchange, result);
  // Logs lastResponseCode_, which is the last complete response's status, or 0 (or an earlier
  // exchange's) when none arrived.
  logResponse(request, *responseHeaders);
  return result;
}

// At most two rounds of proxy credentials while the proxy answers 407; a 401
// after them is answered once with the server credentials.
int HTTPConnector::proxyAttempts(Exchange& exchange, int result) {
  // Trace: 407 gives 190, the proxy credentials are applied and the request resent. A 401 then
  // brings the server credentials and one more send, whose result ends the first attempt as is. A
  // second 407 without a proxy user gives 191. Otherwise a second attempt runs, and it ends on 191
  // if the proxy still answers 407.
  for (int attempt = 1; attempt <= 2 && result == kProxyAuthenticationRequired; ++attempt) {
    // Cleared because a later response only adds headers and only replaces a non-empty body;
    // otherwise the refused response's fields and body would survive.
    exchange.body.clear();
    exchange.headers.clear();
    if (!applyAuthenticationCredentials(exchange, true, proxyUserName_, proxyPassword_))
      return kFailed;
    renewCancelPortGUID();
    result = sendHTTPRequestOnce(exchange);
    if (result == 401) {
      // Only the body is cleared here: the 401's headers stay in the caller's map, and the next
      // response's fields are merged over them.
      exchange.body.clear();
      if (!applyAuthenticationCredentials(exchange, false, serverUserName_, serverPassword_))
        return kFailed;
      renewCancelPortGUID();
      result = sendHTTPRequestOnce(exchange);
      // On the first attempt a 407 after the server credentials surfaces as 190, not 191.
      if (attempt == 1) return result;
      return result == kProxyAuthenticationRequired ? kProxyAuthenticationFailed : result;
    }
    if (result != kProxyAuthenticationRequired) return result;
    // Without a proxy user name there is no second round: the one try with empty credentials
    // already failed.
    if (proxyUserName_.empty() || attempt == 2) return kProxyAuthenticationFailed;
  }
  return result;
}

int HTTPConnector::sendHTTPRequestOnce(Exchange& exchange) {
  const HTTPRequest& request = exchange.request;
  std::string loggedUrl = exchange.url;
  StringUtils::Replace(loggedUrl, "%", "%%");
  UtilityLog(logger_, kivo::DEBUG, kComponent, "URL: %s", loggedUrl.c_str());
  // The proxy environment is read and logged again on every send, retries included.
  reportProxy();
  if (!exchange.transfer) {
    exchange.transfer = std::make_unique<HTTPTransfer>();
    if (!exchange.transfer->valid()) return kFailed;
  }
  // Rebuilt from the request on each send; credentials live on the transfer, not in these fields.
  HeaderList fields = HTTPHeaders(request);
  const bool sendsBody = SendsBody(request);
  if (sendsBody)
    AddHTTPHeader(fields, "Content-Length",
                  FormatString("%5d", static_cast<int>(request.body.size())));
  exchange.transfer->setRequest(exchange.url, request.method, fields,
                                sendsBody ? &request.body : nullptr);
  // Without its port the send still goes on; it just cannot be cancelled.
  HTTPCancelPort port(kCancelPortPrefix + getCancelPortGUID());
  const HTTPTransferResult result =
      exchange.transfer->perform(request.timeout, port.valid() ? &port : nullptr);
  UtilityLog(logger_, kivo::DEBUG, kComponent, "HTTP stream status received: %d.",
             StreamStatus(result.outcome));
  switch (result.outcome) {
    case HTTPTransferResult::Outcome::kTimedOut:
      return kTimedOut;
    case HTTPTransferResult::Outcome::kCancelled:
      // A cancel is reported as the general failure, 5, not with a code of its own.
      return kFailed;
    case HTTPTransferResult::Outcome::kFailed:
      return streamError(result);
    case HTTPTransferResult::Outcome::kNoResponse:
      // The connection ended without a response: nothing arrived to succeed with.
      UtilityLog(logger_, kivo::ERROR, kComponent, "%s",
                 "Unable to get Response Header properties");
      return kFailed;
    case HTTPTransferResult::Outcome::kComplete:
      break;
  }
  // Only a complete response gets here: its status, headers and body are read.
  return readResponse(exchange, result);
}

int HTTPConnector::streamError(const HTTPTransferResult& result) {
  UtilityLog(logger_, kivo::ERROR, kComponent, "Stream error: %d, %d", DomainNumber(result.domain),
             result.code);
  return DomainResult(result.domain);
}

int HTTPConnector::readResponse(Exchange& exchange, const HTTPTransferResult& result) {
  const int status = static_cast<int>(result.status);
  // Set only here, so time-outs, failures and cancels leave the previous value.
  lastResponseCode_ = status;
  exchange.latestHeaders = result.headers;
  UtilityLog(logger_, kivo::INFO, kComponent, "HTTP status code received: %d.", status);
  // Every status outside 400–599 is success, redirects included; 407 becomes 190 and the other
  // 4xx/5xx are returned as the code.
  int code = kSuccess;
  if (status == 407) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "%s",
               "HTTP Request Status code received: 407. The proxy requires authentication.");
    code = kProxyAuthenticationRequired;
  } else if (status >= 400 && status <= 599) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "received response code %d", status);
    code = status;
  }
  // Read for error statuses too, so a 404's body still reaches the caller.
  readResponseHeaders(exchange, result);
  readResponseBody(exchange, result);
  inflateBody(exchange);
  return code;
}

void HTTPConnector::readResponseHeaders(Exchange& exchange, const HTTPTransferResult& result) {
  UtilityLog(logger_, kivo::DEBUG, kComponent, "%s", "Reading HTTP response header...");
  if (result.headers.empty()) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "%s", "Response Header count is 0.");
    return;
  }
  // Merged into the caller's map: same-named keys are overwritten and others kept.
  for (const auto& [name, value] : result.headers) exchange.headers[name] = value;
}

void HTTPConnector::readResponseBody(Exchange& exchange, const HTTPTransferResult& result) {
  UtilityLog(logger_, kivo::DEBUG, kComponent, "%s", "Reading HTTP response message...");
  // An empty body leaves the caller's string as it was.
  if (result.body.empty()) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "%s", "Response message is empty");
    return;
  }
  exchange.body = result.body;
  UtilityLog(logger_, kivo::DEBUG, kComponent, "RESPONSE Message- \n %s", exchange.body.c_str());
}

void HTTPConnector::inflateBody(Exchange& exchange) {
  // The key lookup is exact and case-sensitive; any value containing "gzip", such as "x-gzip", is
  // inflated.
  auto encoding = exchange.headers.find("Content-Encoding");
  if (encoding == exchange.headers.end() || encoding->second.find("gzip") == std::string::npos)
    return;
  std::string inflated;
  // On failure the raw bytes stay as the body, with a warning.
  if (!StringUtils::GunzipString(exchange.body, inflated)) {
    UtilityLog(logger_, kivo::WARN, kComponent, "%s", "Some error occured in unzip");
    return;
  }
  exchange.body = inflated;
}

bool HTTPConnector::applyAuthenticationCredentials(Exchange& exchange, bool proxy,
                                                   const std::string& userName,
                                                   const std::string& password) {
  const std::string field = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  bool challenged = false;
  HTTPAuthScheme scheme = HTTPAuthScheme::kNone;
  // Scans the latest complete response's fields, names compared case-insensitively. The first
  // challenge with a known scheme wins. If every challenge has an unknown scheme, `challenged` is
  // true and the scheme stays kNone.
  for (const auto& [name, value] : exchange.latestHeaders) {
    if (!SameName(name, field)) continue;
    challenged = true;
    scheme = SchemeOf(value);
    if (scheme != HTTPAuthScheme::kNone) break;
  }
  if (!challenged) {
    UtilityLog(logger_, kivo::ERROR, kComponent, "%s",
               "Failed to create authentication object from response in "
               "applyAuthenticationCredentials");
    return false;
  }
  if (scheme == HTTPAuthScheme::kNone) {
    UtilityLog(logger_, kivo::ERROR, kComponent,
               "Failed to create proxy authentication object. Stream error: %d, %d in "
               "applyAuthenticationCredentials",
               -1, 0);
    return false;
  }
  // "domain\user": only a scheme with account domains takes the domain.
  std::string user = userName;
  const size_t backslash = user.find('\\');
  if (backslash != std::string::npos && scheme != HTTPAuthScheme::kNTLM)
    user = user.substr(backslash + 1);
  // The transfer exists here: proxyAttempts runs only after a send that reached readResponse.
  const bool applied = proxy ? exchange.transfer->setProxyCredentials(scheme, user, password)
                             : exchange.transfer->setServerCredentials(scheme, user, password);
  if (!applied) {
    UtilityLog(logger_, kivo::ERROR, kComponent,
               "Failed to apply credentials to authenticate. Stream error: %d, %d in "
               "applyAuthenticationCredentials",
               -1, 0);
  }
  return applied;
}

void HTTPConnector::reportProxy() {
  const char* http = ProxyVariable("http_proxy", "HTTP_PROXY");
  const char* https = ProxyVariable("https_proxy", "HTTPS_PROXY");
  const std::pair<const char*, const char*> entries[] = {{http, "http"}, {https, "https"}};
  for (const auto& [value, kind] : entries) {
    if (value == nullptr) continue;
    UtilityLog(logger_, kivo::INFO, kComponent, "Proxy Detected - Direct (%s)", kind);
    std::string host;
    int port = 0;
    ProxyHostAndPort(value, host, port);
    // A proxy text without a port leaves port 0, and no URL line is logged.
    if (!host.empty() && port != 0)
      UtilityLog(logger_, kivo::INFO, kComponent, "Proxy URL: %s:%d", host.c_str(), port);
  }
  if (http == nullptr && https == nullptr)
    UtilityLog(logger_, kivo::INFO, kComponent, "%s", "No default proxy present on machine");
}

void HTTPConnector::logRequest(const HTTPRequest& request) {
  // The body is pasted as is, so "Timeout:" follows it directly unless it ends in a newline; the
  // form placeholder ends in one.
  UtilityLog(logger_, kivo::INFO, kComponent,
             "Sending HTTP request message:\nMethod = %s\nURL = %s\nRequest headers:\n%sMessage "
             "body: %sTimeout: %d\nCompression: %s",
             request.method.c_str(), ComposedUrl(request).c_str(),
             HeaderLines(request.headers, true).c_str(), LoggedBody(request).c_str(),
             request.timeout, request.compression ? "true" : "false");
}

void HTTPConnector::logResponse(const HTTPRequest& request,
                                const std::map<std::string, std::string>& headers) {
  UtilityLog(logger_, kivo::INFO, kComponent,
             "Received HTTP response:\nURL = %s\nResponse code = %d\nResponse headers:\n%s",
             ComposedUrl(request).c_str(), lastResponseCode_, HeaderLines(headers, false).c_str());
}

std::string HTTPConnector::AddQueryParamsToUrl(
    const std::string& url, const std::multimap<std::string, std::string>& params) {
  // Only the number of existing parameters is used, to choose "?" or "&" for the first new one.
  std::map<std::string, std::string> existing;
  StringUtils::GetURLQueryParamsList(url, existing);
  size_t count = existing.size();
  std::string result = url;
  for (const auto& [name, value] : params) {
    // The multimap iterates by name: {b:2, a:1} appends "a=1&b=2".
    result += (count++ == 0 ? "?" : "&") + name + "=" + value;
  }
  return result;
}

bool HTTPConnector::FillHttpRequestFromUrl(const std::string& url, HTTPRequest& request) {
  std::string scheme, rest = url;
  if (const size_t mark = url.find("://"); url.size() >= 3 && mark != std::string::npos) {
    scheme = url.substr(0, mark);
    rest = url.substr(mark + 3);
  }
  const size_t slash = rest.find('/');
  std::string hostAndPort = rest.substr(0, slash);
  // The path drops its leading '/': "/a/b" after the host gives "a/b", and no '/' gives "".
  request.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string portText;
  // The last ':' before the path splits off the port: "h.example:8443" gives "h.example" and
  // "8443".
  if (const size_t colon = hostAndPort.rfind(':'); colon != std::string::npos) {
    portText = hostAndPort.substr(colon + 1);
    hostAndPort = hostAndPort.substr(0, colon);
  }
  // Only the host is kept; the scheme is dropped, so ComposedUrl of the result carries no scheme.
  request.url = hostAndPort;
  // An explicit port wins, whatever the scheme.
  if (!portText.empty())
    request.port = StringUtils::NativeStringToInt(portText);
  else
    request.port = scheme == "https" ? 443 : 80;
  return true;
}

}  // namespace KIVOUtils
