#include "prefs/StoreFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/utils/testing/TempRoot.h"
#include "prefs/PrefsTestSupport.h"

namespace {

namespace fs = std::filesystem;

mode_t Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(StoreFilesTest, DefaultAttributes) {
  testing_support::TempRoot root;
  const std::string file = root.Under("opm.db");
  const std::string link = root.Under("link.db");
  prefs_testing::WriteBytes(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  fs::create_symlink(file, link);

  EXPECT_EQ(setFileAttributesToDefault(""), -1);
  EXPECT_EQ(setFileAttributesToDefault(root.Under("missing.db")), 0);
  EXPECT_FALSE(fs::exists(root.Under("missing.db")));
  // A link is never followed: its target keeps its mode.
  EXPECT_EQ(setFileAttributesToDefault(link), -1);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(setFileAttributesToDefault(file), 0);
  EXPECT_EQ(Mode(file), 0644u);
}

TEST(StoreFilesTest, RemoveFileSpec) {
  struct Case {
    const char* name;
    std::string path;
    bool result;
    std::string expected;
  };
  const Case cases[] = {
      {"file in folders", "/a/b/opm.db", true, "/a/b"},
      {"file at the top", "/opm.db", true, "/"},
      {"no folder", "opm.db", false, "opm.db"},
      {"the top itself", "/", false, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    EXPECT_EQ(StoreFiles::RemoveFileSpec(path), c.result);
    EXPECT_EQ(path, c.expected);
  }
}

TEST(StoreFilesTest, CreateDirectoryPathMakesParentsWithMode0775) {
  testing_support::TempRoot root;
  const std::string folder = root.Under("a/b/c");
  ASSERT_TRUE(StoreFiles::CreateDirectoryPath(folder));
  EXPECT_EQ(Mode(root.Under("a")), 0775u);
  EXPECT_EQ(Mode(folder), 0775u);
  EXPECT_TRUE(StoreFiles::CreateDirectoryPath(folder));  // existing: fine
  prefs_testing::WriteBytes(root.Under("file"), "x");
  EXPECT_FALSE(StoreFiles::CreateDirectoryPath(root.Under("file/sub")));
  EXPECT_FALSE(StoreFiles::CreateDirectoryPath(""));
}

TEST(StoreFilesTest, DeleteFileIfExists) {
  testing_support::TempRoot root;
  const std::string file = root.Under("target");
  const std::string link = root.Under("link");
  prefs_testing::WriteBytes(file, "x");
  fs::create_symlink(file, link);
  fs::create_directories(root.Under("folder"));

  EXPECT_TRUE(StoreFiles::DeleteFileIfExists(root.Under("missing")));
  EXPECT_TRUE(StoreFiles::DeleteFileIfExists(root.Under("folder")));
  EXPECT_TRUE(fs::is_directory(root.Under("folder")));
  EXPECT_TRUE(StoreFiles::DeleteFileIfExists(link));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(file));  // the link went, not its target
  EXPECT_FALSE(StoreFiles::RegularFileExists(link));
  EXPECT_TRUE(StoreFiles::RegularFileExists(file));
  EXPECT_TRUE(StoreFiles::DeleteFileIfExists(file));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
