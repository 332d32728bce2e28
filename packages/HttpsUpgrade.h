#pragma once

#include <string>

namespace oravo::PackageDownloadManager {

// Asset URLs of the package download hosts that a manifest gives as plain
// HTTP are fetched over HTTPS: the CDN's plain download host moves to its
// HTTPS host, the staging file host keeps its name.
class HttpsUpgrade {
 public:
  static constexpr char kCdnHost[] = "dl.quorvane.example";
  static constexpr char kCdnSecureHost[] = "dl-ssl.quorvane.example";
  static constexpr char kStagingHost[] = "files-stage.quorvane.example";

  // `url` upgraded: only an "http://" URL without "https" anywhere whose
  // host is one of the two, and only its scheme and host change; any other
  // URL is answered unchanged.
  static std::string Apply(const std::string& url);
};

}  // namespace oravo::PackageDownloadManager
