/*
 * Follows a sign-in page's HTTP redirects without a web view. Each hop is a GET through a fresh
 * connector, and the Location header of a 3xx answer is resolved against the current address. The
 * walk stops when the address falls within the redirect origin (which is never requested), at an
 * answer that is not a redirect, on a connector failure, or after `kMaxRedirects` hops. `Read`
 * classifies a final address by searching its text for result markers.
 */
#include "ui/SignInView.h"

#include <map>

#include "foundation/utils/HTTPConnector.h"

namespace {

// `location` made absolute against `base` (only the forms the services use:
// absolute, or a path from the root).
std::string Resolved(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t scheme = base.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
  const std::string origin = path == std::string::npos ? base : base.substr(0, path);
  return origin + (location.empty() || location[0] != '/' ? "/" : "") + location;
}

std::string HeaderValue(const std::map<std::string, std::string>& headers,
                        const std::string& lowerName) {
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    // Header names compare without regard to case; the first match wins, and a missing header
    // gives "".
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == lowerName) return value;
  }
  return "";
}

}  // namespace

bool SignInView::Within(const std::string& url, const std::string& origin) {
  if (url.compare(0, origin.size(), origin) != 0) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

SignInView::Load SignInView::Follow(const std::string& url, const std::string& redirectOrigin,
                                    const std::string& proxyUser, const std::string& proxyPassword,
                                    int timeoutSeconds) {
  Load load;
  load.url = url;
  // The origin check comes before each request, so a redirect into the origin is never fetched.
  // The loop allows up to `kMaxRedirects` + 1 requests.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (Within(load.url, redirectOrigin)) return load;
    KIVOUtils::HTTPRequest request;
    request.method = "GET";
    request.url = load.url;
    request.timeout = timeoutSeconds;
    KIVOUtils::HTTPConnector connector;
    // Proxy credentials are set only when a user is given.
    if (!proxyUser.empty()) (void)connector.setProxyCredentials(proxyUser, proxyPassword);
    std::map<std::string, std::string> headers;
    std::string body;
    load.result = connector.sendHTTPRequest(request, &headers, body);
    const int status = connector.getHTTPResponseCode();
    const std::string location = HeaderValue(headers, "location");
    // A failed request, a status outside 300 to 399, or a redirect without Location ends the walk
    // at the current address with its result.
    if (load.result != 0 || status < 300 || status > 399 || location.empty()) return load;
    load.url = Resolved(load.url, location);
  }
  // Too many redirects: a failed load of the last address.
  load.result = 5;
  return load;
}

SignInView::Redirect SignInView::Read(const std::string& url, std::string& value) {
  for (const auto& [marker, kind] :
       {std::pair<const char*, Redirect>{"device_token=", Redirect::kDeviceToken},
        {"code=", Redirect::kCode},
        {"error=", Redirect::kError}}) {
    const size_t found = url.find(marker);
    if (found == std::string::npos) continue;
    const size_t from = found + std::string(marker).size();
    value =
        kind == Redirect::kError ? url.substr(from) : url.substr(from, url.find('&', from) - from);
    return kind;
  }
  // No marker is found: the value is cleared so the caller never keeps a stale one.
  value.clear();
  return Redirect::kOther;
}
