/*
 * Checks HttpsUpgrade::Apply against a table of input URLs and the answers expected. Upgraded CDN
 * and staging URLs keep their path, query and port. URLs containing "https" anywhere, other hosts,
 * user information naming the CDN host, other schemes and relative paths come back unchanged.
 */
#include "packages/HttpsUpgrade.h"

#include <gtest/gtest.h>

namespace {

using oravo::PackageDownloadManager::HttpsUpgrade;

TEST(HttpsUpgrade, ChangesOnlyTheSchemeAndTheHost) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // In the user-information case the host is what follows the last '@' before the path, so that
  // URL's host is evil.example and it stays plain HTTP.
  const Case cases[] = {
      {"http://dl.quorvane.example/pkg/a.zip", "https://dl-ssl.quorvane.example/pkg/a.zip"},
      // "http" elsewhere in the URL stays as it is.
      {"http://dl.quorvane.example/http/httpd.zip?from=http",
       "https://dl-ssl.quorvane.example/http/httpd.zip?from=http"},
      {"http://dl.quorvane.example:8080/a", "https://dl-ssl.quorvane.example:8080/a"},
      {"http://files-stage.quorvane.example/http/a.zip",
       "https://files-stage.quorvane.example/http/a.zip"},
      // Already secure somewhere: unchanged.
      {"http://dl.quorvane.example/https/a.zip", "http://dl.quorvane.example/https/a.zip"},
      {"https://dl.quorvane.example/a.zip", "https://dl.quorvane.example/a.zip"},
      // Other hosts, even when they name ours elsewhere: unchanged.
      {"http://other.example/dl.quorvane.example/a", "http://other.example/dl.quorvane.example/a"},
      {"http://mydl.quorvane.example/a", "http://mydl.quorvane.example/a"},
      {"http://dl.quorvane.example@evil.example/a", "http://dl.quorvane.example@evil.example/a"},
      {"ftp://dl.quorvane.example/a", "ftp://dl.quorvane.example/a"},
      {"relative/a.zip", "relative/a.zip"},
  };
  for (const Case& c : cases) {
    // Every case runs inside one test, so the trace names the input URL of a failing case.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HttpsUpgrade::Apply(c.url), c.expected);
  }
}

}  // namespace
