/*
 * Classifies a URL that the sign-in views finished loading. It checks the URL against the
 * first-run redirect origin, then the exact path, then which result parameter the query carries.
 * Parameters are found by name only at the start of a query segment, so "device_code=" is never
 * taken for "code=". Values read for the named paths are URL-decoded; result values stay as they
 * stand.
 */
#include "ui/SignInRedirect.h"

#include "foundation/utils/StringUtils.h"

namespace {

using Kind = SignInRedirect::Kind;

bool Inside(const std::string& url, const std::string& origin) {
  if (origin.empty() || url.compare(0, origin.size(), origin) != 0) return false;
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}

// The path after the origin, without query or fragment.
std::string PathOf(const std::string& url, const std::string& origin) {
  const std::string rest = url.substr(origin.size());
  // For example, origin + "/cb?state=1&code=c2" gives "/cb". The bare origin gives "", which
  // matches no named path.
  return rest.substr(0, rest.find_first_of("?#"));
}

// Where the value of parameter `name` starts; npos when the URL has none.
size_t ValueStart(const std::string& url, const std::string& name) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return std::string::npos;
  const std::string key = name + "=";
  // Only whole segments after "?" are compared. With "?state=1&code=c2" and the name "code", `at`
  // first points at "state=1", then past the "&" at "code=c2", and the index just past "code=" is
  // returned.
  for (size_t at = query + 1; at < url.size();) {
    if (url.compare(at, key.size(), key) == 0) return at + key.size();
    const size_t next = url.find('&', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return std::string::npos;
}

std::string Decoded(const std::string& url, const std::string& name) {
  std::string value;
  if (!SignInRedirect::QueryParameter(url, name, value)) return "";
  std::string decoded = value;
  // If decoding fails, the raw value is kept. A missing parameter gives "".
  return StringUtils::GetURLDecodedString(decoded) ? decoded : value;
}

}  // namespace

bool SignInRedirect::QueryParameter(const std::string& url, const std::string& name,
                                    std::string& value) {
  const size_t start = ValueStart(url, name);
  if (start == std::string::npos) return false;
  const size_t end = url.find_first_of("&#", start);
  // The value ends at the next "&" or "#", or at the end of the URL, so "code=c2#frag" gives "c2".
  value = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

SignInRedirect SignInRedirect::Parse(const std::string& url, const std::string& origin) {
  SignInRedirect redirect;
  if (!Inside(url, origin)) return redirect;
  const std::string path = PathOf(url, origin);
  if (path == "/type3") {
    redirect.kind = Kind::kType3;
    redirect.value = Decoded(url, "redirect_url");
    return redirect;
  }
  if (path == "/delegation_start") {
    redirect.kind = Kind::kDelegationStart;
    redirect.value = Decoded(url, "internal_url");
    redirect.externalUrl = Decoded(url, "external_url");
    return redirect;
  }
  if (path == "/delegation_end") {
    redirect.kind = Kind::kDelegationEnd;
    redirect.value = Decoded(url, "internal_url");
    return redirect;
  }
  if (path == "/delegation_error") {
    redirect.kind = Kind::kDelegationError;
    return redirect;
  }
  // Named paths win over parameters. Among parameters, device_token wins over code, and code over
  // error, so "?code=c1&device_token=t1" is kDeviceToken with "t1".
  if (QueryParameter(url, "device_token", redirect.value)) {
    redirect.kind = Kind::kDeviceToken;
  } else if (QueryParameter(url, "code", redirect.value)) {
    redirect.kind = Kind::kCode;
  } else if (const size_t start = ValueStart(url, "error"); start != std::string::npos) {
    redirect.kind = Kind::kError;
    // The error value runs to the end of the URL, including later parameters and any fragment.
    redirect.value = url.substr(start);
  } else {
    redirect.kind = path == "/favicon.ico" ? Kind::kFavicon : Kind::kUnidentified;
  }
  return redirect;
}

SignInRedirect SignInRedirect::ParseType3(const std::string& url, const std::string& origin) {
  SignInRedirect redirect;
  if (!Inside(url, origin)) return redirect;
  // Only the device token is looked for; the path and other parameters play no part.
  redirect.kind = QueryParameter(url, "device_token", redirect.value) ? Kind::kDeviceToken
                                                                      : Kind::kUnidentified;
  return redirect;
}
