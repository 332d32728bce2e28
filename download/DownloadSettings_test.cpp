/*
 * Checks DownloadSettings case by case: how parseUrl splits URLs, which inputs initFromInput
 * refuses, and the defaults it fills in. It also checks the clamps applyPreferences keeps, and how
 * later preferences keep proxy credentials and merge or replace headers. Each case works on fresh
 * settings, and SCOPED_TRACE names the case that fails.
 */
#include "download/DownloadSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "download/testing/EngineRoot.h"

namespace {

using testing_support::EngineRoot;

TEST(DownloadSettingsTest, TheUrlGivesHostPortPathAndFileNames) {
  EngineRoot root;
  struct Case {
    const char* name;
    std::string url;
    std::string host, path, fileName;
    uint64_t port;
    bool secure;
  };
  // The capital scheme stays insecure on port 80 because the scheme is compared as written. IPv6
  // brackets stay in the host. The signed query stays in the path, while the file name comes from
  // before "?", so the "/b/c.zip" inside the query is not taken as the name.
  const Case cases[] = {
      {"https with a port", "https://files.example:8443/a/b.zip", "files.example", "a/b.zip",
       "b.zip", 8443, true},
      {"https default port", "https://files.example/dir/a.zip", "files.example", "dir/a.zip",
       "a.zip", 443, true},
      {"http default port", "http://files.example/a.zip", "files.example", "a.zip", "a.zip", 80,
       false},
      {"http with a port", "http://files.example:8080/a.zip", "files.example", "a.zip", "a.zip",
       8080, false},
      {"scheme in capitals", "HTTPS://files.example/a.zip", "files.example", "a.zip", "a.zip", 80,
       false},
      {"no scheme", "files.example/x/y.bin", "files.example", "x/y.bin", "y.bin", 80, false},
      {"IPv6 address", "https://[::1]/f.bin", "[::1]", "f.bin", "f.bin", 443, true},
      {"IPv6 address with a port", "https://[::1]:9000/f.bin", "[::1]", "f.bin", "f.bin", 9000,
       true},
      {"a signed query", "https://files.example/d/a.zip?sig=x%2By%2F%3D&next=/b/c.zip",
       "files.example", "d/a.zip?sig=x%2By%2F%3D&next=/b/c.zip", "a.zip", 443, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadSettings settings;
    ASSERT_TRUE(settings.parseUrl(c.url));
    EXPECT_EQ(c.host, settings.host);
    EXPECT_EQ(c.path, settings.path);
    EXPECT_EQ(c.fileName, settings.fileName);
    EXPECT_EQ(c.fileName + ".txpdownload", settings.partFileName);
    EXPECT_EQ(c.port, settings.port);
    EXPECT_EQ(c.secure, settings.secure);
  }
}

TEST(DownloadSettingsTest, InputIsRefusedWithoutAUsableUrlOrFileName) {
  EngineRoot root;
  struct Case {
    const char* name;
    std::string url;
    std::string targetFileName;
  };
  // Each case fails at a different check: an empty URL; no name from either the URL or the input;
  // a port of 0, above 65535, or with no leading number; and names that contain "/" or equal "..".
  const Case cases[] = {
      {"empty URL", "", "a.zip"},
      {"no file name in the URL", "http://files.example/", ""},
      {"port zero", "https://files.example:0/a.zip", ""},
      {"port too large", "https://files.example:70000/a.zip", ""},
      {"port not a number", "https://files.example:http/a.zip", ""},
      {"target name leaving the folder", "https://files.example/a.zip", "../a.zip"},
      {"target name of the folder above", "https://files.example/a.zip", ".."},
      {"URL name of the folder above", "https://files.example/x/..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLEInputStruct input;
    input.serverFullPath = c.url;
    input.targetFileName = c.targetFileName;
    DownloadSettings settings;
    EXPECT_FALSE(settings.initFromInput(input));
  }
}

TEST(DownloadSettingsTest, InputFillsTheSettingsWithItsDefaults) {
  EngineRoot root;
  DLEInputStruct input;
  input.serverFullPath = "https://files.example/dir/a.zip";
  input.targetDirectory = "/tmp/down";
  input.resumeData = false;
  DownloadSettings settings;
  // The first input gives no target name, so the name comes from the URL; the folder gains a "/",
  // and the empty agent and referer take the engine's defaults.
  ASSERT_TRUE(settings.initFromInput(input));
  EXPECT_EQ("https://files.example/dir/a.zip", settings.url);
  EXPECT_EQ("/tmp/down/", settings.folder);
  EXPECT_EQ("a.zip", settings.fileName);
  EXPECT_EQ("a.zip.txpdownload", settings.partFileName);
  EXPECT_EQ("Quorvane", settings.userAgent);
  EXPECT_EQ("Oravo.referer", settings.referer);
  EXPECT_FALSE(settings.resumeData);
  EXPECT_TRUE(settings.threadControl);
  // 12 is the thread count restoreDefaults sets.
  EXPECT_EQ(12u, settings.prefs.threads);

  input.targetFileName = "b.pkg";
  input.targetDirectory.clear();
  input.userAgent = "Agent/1";
  // A second settings object from the same input: the target name replaces the URL's name in both
  // file names, and no directory leaves the folder empty.
  DownloadSettings named;
  ASSERT_TRUE(named.initFromInput(input));
  EXPECT_EQ("", named.folder);
  EXPECT_EQ("b.pkg", named.fileName);
  EXPECT_EQ("b.pkg.txpdownload", named.partFileName);
  EXPECT_EQ("Agent/1", named.userAgent);
}

TEST(DownloadSettingsTest, PreferencesAreClampedAsApplied) {
  EngineRoot root;
  struct Case {
    const char* name;
    bool adaptive;
    uint64_t threads;
    uint64_t segmentSize;
    uint64_t expectedThreads;
    uint64_t expectedSegmentSize;
  };
  // Without adaptive threads, 0 and 16 keep the default 12; with them, 0 and 51 become 40. The
  // bounds 15, 50, 0x10000 and 0x400000 stay as given.
  const Case cases[] = {
      {"segment size 0 rises to the minimum", false, 4, 0, 4, 0x10000},
      {"the maximum segment size stays", false, 4, 0x400000, 4, 0x400000},
      {"above the maximum falls to it", false, 4, 0x400001, 4, 0x400000},
      {"the minimum stays", false, 4, 0x10000, 4, 0x10000},
      {"0 threads keep 12", false, 0, 0x200000, 12, 0x200000},
      {"16 threads keep 12", false, 16, 0x200000, 12, 0x200000},
      {"15 threads", false, 15, 0x200000, 15, 0x200000},
      {"adaptive, 0 threads", true, 0, 0x200000, 40, 0x200000},
      {"adaptive, 51 threads", true, 51, 0x200000, 40, 0x200000},
      {"adaptive, 50 threads", true, 50, 0x200000, 50, 0x200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DLEPrefStruct prefs;
    prefs.adaptiveThreads = c.adaptive;
    prefs.threads = c.threads;
    prefs.segmentSize = c.segmentSize;
    DownloadSettings settings;
    EXPECT_TRUE(settings.applyPreferences(prefs));
    EXPECT_EQ(c.expectedThreads, settings.prefs.threads);
    EXPECT_EQ(c.expectedSegmentSize, settings.prefs.segmentSize);
  }
}

TEST(DownloadSettingsTest, LaterPreferencesKeepEarlierProxyCredentialsAndMergeHeaders) {
  EngineRoot root;
  DownloadSettings settings;
  DLEPrefStruct first;
  first.proxyUser = "CORP\\ann";
  first.proxyPassword = "secret";
  first.headers = {{"Authorization", "Bearer a"}, {"X-One", "1"}};
  first.corvidDownload = true;
  settings.applyPreferences(first);
  EXPECT_TRUE(settings.corvidDownload());

  DLEPrefStruct later;
  later.headers = {{"Authorization", "Bearer b"}, {"X-Two", "2"}};
  // The later preferences carry no proxy credentials and no Corvid flag, so the credentials stay
  // and the flag goes off. Headers merge: Authorization's value is replaced in its place, X-One
  // stays, and X-Two is added.
  settings.applyPreferences(later);
  EXPECT_EQ("CORP\\ann", settings.prefs.proxyUser);
  EXPECT_EQ("secret", settings.prefs.proxyPassword);
  EXPECT_FALSE(settings.corvidDownload());
  ASSERT_EQ(3u, settings.headers.size());
  EXPECT_EQ("Authorization", settings.headers[0].headerName);
  EXPECT_EQ("Bearer b", settings.headers[0].headerValue);
  EXPECT_EQ("X-One", settings.headers[1].headerName);
  EXPECT_EQ("X-Two", settings.headers[2].headerName);

  DLEPrefStruct replacing;
  replacing.replaceHeaders = true;
  replacing.headers = {{"X-Three", "3"}};
  // With replaceHeaders set, only the new map remains.
  settings.applyPreferences(replacing);
  ASSERT_EQ(1u, settings.headers.size());
  EXPECT_EQ("X-Three", settings.headers[0].headerName);

  DLEPrefStruct none;
  none.replaceHeaders = true;
  // Replacing with an empty map leaves no header at all.
  settings.applyPreferences(none);
  EXPECT_TRUE(settings.headers.empty());
}

}  // namespace
