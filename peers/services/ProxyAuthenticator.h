#pragma once

#include <mutex>
#include <set>
#include <string>

namespace services_peer {

// What the server answers, as a proxy, to a request it does not admit.
constexpr char kProxyChallenge[] = "Basic realm=\"services proxy\"";
constexpr char kProxyRefusalBody[] = "proxy authentication required";

// The server's proxy check of "Proxy-Authorization": Basic with the one
// configured pair. `refusals` numbers the requests with the right
// credentials (from 1, proxy-form and tunnel requests counted together) that
// are refused anyway, as by a proxy whose credential cache expires between
// requests. Without a user name every request is admitted. Safe to call from
// any thread.
class ProxyAuthenticator {
 public:
  ProxyAuthenticator(const std::string& user, const std::string& password, std::set<int> refusals);

  bool Admits(const std::string& proxyAuthorization);

 private:
  const bool checks_;     // false without a user name
  std::string expected_;  // "Basic <base64 of user:password>"; "" admits nothing
  const std::set<int> refusals_;
  std::mutex mutex_;  // guards admitted_
  int admitted_ = 0;  // requests that carried the right credentials so far
};

}  // namespace services_peer
