#pragma once

#include <string>

// What a URL the sign-in views finished loading means. The identity service
// ends each sign-in by redirecting to its first-run redirect origin
// ("https://<host>"), with a path saying what happened and the result in
// query parameters, read by name:
//   "/type3?redirect_url=<page>"             open the type-3 sign-in window
//   "/delegation_start?internal_url=&external_url="   a social sign-in starts
//   "/delegation_end?internal_url="          a social sign-in ended
//   "/delegation_error"                      a social sign-in failed
//   "/...?device_token=" | "code=" | "error="   the result (in that order of
//                                            precedence); anything else is
//                                            an unidentified redirect.
struct SignInRedirect {
  enum class Kind {
    kNotRedirect,  // a URL outside the origin: the sign-in page itself
    kType3,
    kDelegationStart,
    kDelegationEnd,
    kDelegationError,
    kDeviceToken,
    kCode,
    kError,
    kFavicon,  // the origin's "/favicon.ico": no event
    kUnidentified,
  };

  Kind kind = Kind::kNotRedirect;
  // kType3: the page, decoded; kDelegationStart and kDelegationEnd: the
  // internal URL, decoded ("" when missing); kDeviceToken, kCode: the value
  // up to the next "&" as it stands; kError: everything after "error=".
  std::string value;
  // kDelegationStart: the external URL, decoded.
  std::string externalUrl;

  // `origin`: "https://host[:port]" without a trailing "/". A URL is inside
  // it only when the origin is followed by its end, "/", "?" or "#".
  static SignInRedirect Parse(const std::string& url, const std::string& origin);
  // The type-3 view's final redirect: inside the origin, with the device
  // token in `value` (kDeviceToken), else kNotRedirect or kUnidentified.
  static SignInRedirect ParseType3(const std::string& url, const std::string& origin);
  // The query parameter `name` of `url` as it stands, up to the next "&" or
  // "#"; false when the URL has no such parameter.
  static bool QueryParameter(const std::string& url, const std::string& name, std::string& value);
};
