#pragma once

#include <string>

// The proxies the system is configured to use, as the environment names
// them: "http_proxy", "https_proxy" and "no_proxy" (each else in upper case).
struct ProxyDictionary {
  std::string httpProxy;   // for http URLs; empty: none
  std::string httpsProxy;  // for https URLs; empty: none
  std::string noProxy;     // hosts reached directly, as curl reads the list

  static ProxyDictionary fromEnvironment();
  // The proxy for a request to `host`; empty for none, also when `noProxy`
  // names the host: "*", the host itself, or a domain it lies in (with or
  // without a leading "."; any ":port" of an entry is not looked at).
  std::string proxyFor(bool secure, const std::string& host) const;
  bool operator==(const ProxyDictionary& other) const {
    return httpProxy == other.httpProxy && httpsProxy == other.httpsProxy &&
           noProxy == other.noProxy;
  }
  bool operator!=(const ProxyDictionary& other) const { return !(*this == other); }
};
