#pragma once

#include <string>

// The sign-in view of a run without a web view: it loads the sign-in page
// over HTTPS and follows the page's redirects as a web view would, until it
// reaches the first-run redirect origin (where the identity service ends
// every sign-in) or a page that answers with content of its own. Runs
// synchronously on its caller's thread; each hop is bounded by the request's
// time-out.
class SignInView {
 public:
  // Hops followed at most; a longer chain ends as a failed load.
  static constexpr int kMaxRedirects = 10;
  // Seconds each hop waits for its answer.
  static constexpr int kHopTimeout = 30;

  struct Load {
    // The connector's result for the last hop: 0 when the view reached
    // `url` (a page, or a redirect to the origin, which is never loaded).
    int result = 0;
    std::string url;  // where the view stopped
  };

  // What a first-run redirect carries, searched in this order.
  enum class Redirect { kDeviceToken, kCode, kError, kOther };

  // `redirectOrigin` is "https://host" without a trailing "/".
  static Load Follow(const std::string& url, const std::string& redirectOrigin,
                     const std::string& proxyUser, const std::string& proxyPassword,
                     int timeoutSeconds = kHopTimeout);
  // The kind of `url`, a first-run redirect, and its value: the token or
  // code up to the first "&", the error text to the end.
  static Redirect Read(const std::string& url, std::string& value);
  // `url` within `origin` (the origin itself, or followed by "/", "?" or "#").
  static bool Within(const std::string& url, const std::string& origin);
};
