/*
 * Tests the cache that keeps data, its keyed SHA-1 digest and a cookie as three files in one
 * folder. The fixture places that folder several levels below a fresh temporary root, so the first
 * write must create the missing parents. The tests pin the digest to fixed values and check that
 * construction leaves the disk alone. They also check that each write leaves exactly the three
 * files, and what remains when the digest cannot be written.
 */
#include "foundation/utils/SecureDiskCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::TempRoot;

class SecureDiskCacheTest : public ::testing::Test {
 protected:
  TempRoot root;
  // Missing parents are created by the first write.
  const std::string folder = root.Under("Users/u/Library/com.oravo.oqvx.apps/products_diz");
  SecureDiskCache cache{folder};
};

TEST_F(SecureDiskCacheTest, DigestIsKeyedSha1OfTheData) {
  // Golden values: a reader checks the cache with the same prefix and suffix.
  EXPECT_EQ(cache.generateSecretHash(""), "1D3E69ABE8A2A413C621C1D416D58E4F2BAFA988");
  EXPECT_EQ(cache.generateSecretHash("products {\"a\":1}"),
            "BF522E1D64267FAD1FE8FF46576407CB11ABBE23");
}

TEST_F(SecureDiskCacheTest, ConstructionTouchesNoFile) {
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SecureDiskCacheTest, EachWriteReplacesExactlyTheThreeFiles) {
  // The first row's data holds a NUL byte, 17 bytes in all, so the files must keep binary content
  // whole. The empty row, run after it, shows that a write replaces earlier files and still leaves
  // empty ones.
  const struct Case {
    const char* name;
    std::string data;
    std::string cookie;
  } cases[] = {
      {"data and cookie", std::string("products\0{\"a\":1}\n", 17), "cookie=1"},
      {"empty data and cookie", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache.writeCacheFile(c.data, c.cookie);
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"_cookie", "_data", "_metadata"}));
    EXPECT_EQ(ReadFile(folder + "/_data"), c.data);
    EXPECT_EQ(ReadFile(folder + "/_cookie"), c.cookie);
    EXPECT_EQ(ReadFile(folder + "/_metadata"), cache.generateSecretHash(c.data));
  }
}

// Once a non-empty folder sits at "_metadata", neither deleting it nor writing the digest there
// can succeed. writeCacheFile has already deleted "_data" and "_cookie" by then and stops, so only
// that folder remains.
TEST_F(SecureDiskCacheTest, FailedDigestWriteLeavesNoneOfTheOldFiles) {
  cache.writeCacheFile("old data", "old cookie");
  ASSERT_EQ(FolderNames(folder).size(), 3u);
  // A non-empty folder at "_metadata" can be neither deleted nor replaced.
  std::filesystem::remove(folder + "/_metadata");
  std::filesystem::create_directories(folder + "/_metadata/inner");

  cache.writeCacheFile("new data", "new cookie");
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"_metadata"});
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/_metadata"));
}

TEST(SecureDiskCache, EmptyFolderNameWritesNothing) {
  TempRoot root;
  const auto before = std::filesystem::current_path();
  // Moving the working directory into the temporary root makes any file written under a relative
  // name show up there; none must appear.
  std::filesystem::current_path(root.Under("tmp"));
  SecureDiskCache cache("");
  cache.writeCacheFile("data", "cookie");
  EXPECT_TRUE(std::filesystem::is_empty(root.Under("tmp")));
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace KIVOUtils
