#include "packages/HttpsUpgrade.h"

namespace oravo::PackageDownloadManager {

std::string HttpsUpgrade::Apply(const std::string& url) {
  static const std::string kScheme = "http://";
  if (url.find("https") != std::string::npos || url.compare(0, kScheme.size(), kScheme) != 0)
    return url;
  // The host: in the authority (after the scheme, up to the path, query or
  // fragment), after any user information and before any port.
  const size_t authorityEnd = std::min(url.find_first_of("/?#", kScheme.size()), url.size());
  const size_t at = url.rfind('@', authorityEnd);
  const size_t hostAt = at != std::string::npos && at >= kScheme.size() ? at + 1 : kScheme.size();
  const size_t hostEnd = std::min(url.find(':', hostAt), authorityEnd);
  const std::string host = url.substr(hostAt, hostEnd - hostAt);
  std::string upgraded = "https://" + url.substr(kScheme.size());
  const size_t shift = upgraded.size() - url.size();
  if (host == kCdnHost) return upgraded.replace(hostAt + shift, host.size(), kCdnSecureHost);
  return host == kStagingHost ? upgraded : url;
}

}  // namespace oravo::PackageDownloadManager
