/*
 * Reads the proxy settings from the environment, preferring the lower-case variable names. For
 * each host it decides whether a request goes direct by matching the comma-separated no_proxy list
 * one entry at a time.
 */
#include "download/ProxyDictionary.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  // An empty lower-case value counts as unset, so HTTP_PROXY is used when http_proxy is "".
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value != nullptr ? value : "";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the no_proxy entry `entry` names `host`.
bool Names(std::string entry, const std::string& host) {
  const size_t start = entry.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  entry = entry.substr(start, entry.find_last_not_of(" \t") - start + 1);
  if (entry == "*") return true;
  if (entry[0] != '[') entry = entry.substr(0, entry.find(':'));
  while (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
  if (entry.empty()) return false;
  entry = Lower(entry);
  if (host == entry) return true;
  // Matches a suffix only at a dot: "example" names "files.example", but "les.example" does not,
  // because the character before that suffix is 'i'.
  return host.size() > entry.size() &&
         host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::string ProxyDictionary::proxyFor(bool secure, const std::string& host) const {
  const std::string lowerHost = Lower(host);
  size_t start = 0;
  // The `<=` also visits the empty piece after a trailing comma; Names rejects empty and blank
  // entries.
  while (start <= noProxy.size()) {
    const size_t comma = noProxy.find(',', start);
    const size_t end = comma == std::string::npos ? noProxy.size() : comma;
    if (Names(noProxy.substr(start, end - start), lowerHost)) return "";
    start = end + 1;
  }
  return secure ? httpsProxy : httpProxy;
}

ProxyDictionary ProxyDictionary::fromEnvironment() {
  return {Variable("http_proxy", "HTTP_PROXY"), Variable("https_proxy", "HTTPS_PROXY"),
          Variable("no_proxy", "NO_PROXY")};
}
