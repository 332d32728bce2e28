#include "prefs/StoreFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "prefs/PrefsTestSupport.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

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

TEST(StoreFilesTest, OnlyARegularFileCounts) {
  testing_support::TempRoot root;
  prefs_testing::WriteBytes(root.Under("opm.db"), "x");
  fs::create_symlink(root.Under("opm.db"), root.Under("link.db"));
  fs::create_directories(root.Under("folder.db"));
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {"regular file", root.Under("opm.db"), true},
      {"link to a regular file", root.Under("link.db"), false},
      {"folder", root.Under("folder.db"), false},
      {"nothing", root.Under("missing.db"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoreFiles::RegularFileExists(c.path), c.expected);
  }
}

// The store's folder belongs to the console user, who could swap it for a
// link: neither the mode change nor the creation goes through one.
TEST(StoreFilesTest, NoLinkAmongTheFoldersIsFollowed) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() != 0 || !prefs_testing::FindNobody(uid, gid))
    SKIP_OUTSIDE_CI() << "needs root to act as another user";
  testing_support::TempRoot root;
  const std::string home = root.Under("home");
  fs::create_directories(home);
  fs::create_directories(root.Under("elsewhere"));
  const std::string file = root.Under("elsewhere/opm.db");
  prefs_testing::WriteBytes(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  fs::create_directory_symlink(root.Under("elsewhere"), home + "/KIVO");
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);

  EXPECT_EQ(setFileAttributesToDefault(home + "/KIVO/opm.db"), -1);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_FALSE(StoreFiles::CreateStoreFile(home + "/KIVO/new.db"));
  EXPECT_FALSE(fs::exists(root.Under("elsewhere/new.db")));
}

// Root resets the mode of the store it found, in a folder the console user
// owns: only a file of root's, the console user's or the folder owner's, with
// no other name. What the user put at the store's name otherwise (another
// user's file, a hard link to a root-only file, which they can make where the
// kernel does not protect hard links) keeps its mode.
TEST(StoreFilesTest, DefaultAttributesChangeOnlyTheStoresOwnFile) {
  testing_support::LocalUser user, stranger;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user) ||
      !testing_support::FindLocalUser("daemon", stranger))
    SKIP_OUTSIDE_CI() << "needs root and the accounts nobody and daemon";
  const testing_support::ScopedConsole console(user.name.c_str(), nullptr);
  enum class Kind { kOwnFile, kHardLink };
  struct Case {
    const char* name;
    Kind kind;
    uid_t fileOwner;
    uid_t folderOwner;
    bool changed;
  };
  const Case cases[] = {
      {"the console user's file", Kind::kOwnFile, user.uid, user.uid, true},
      {"root's file", Kind::kOwnFile, 0, user.uid, true},
      {"the folder owner's file", Kind::kOwnFile, stranger.uid, stranger.uid, true},
      {"another user's file", Kind::kOwnFile, stranger.uid, user.uid, false},
      {"a hard link to a root-only file", Kind::kHardLink, 0, user.uid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    const std::string folder = root.Under("KIVO");
    fs::create_directories(folder);
    const std::string store = folder + "/opm.db";
    std::string file = store;
    if (c.kind == Kind::kHardLink) {
      fs::create_directories(root.Under("root-only"));
      ASSERT_EQ(chmod(root.Under("root-only").c_str(), 0700), 0);
      file = root.Under("root-only/secret");
    }
    prefs_testing::WriteBytes(file, "x");
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner == 0 ? 0 : user.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    if (c.kind == Kind::kHardLink) fs::create_hard_link(file, store);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, user.gid), 0);

    EXPECT_EQ(setFileAttributesToDefault(store), c.changed ? 0 : -1);
    EXPECT_EQ(Mode(file), c.changed ? 0644u : 0600u);
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.fileOwner);
  }
}

// The store file is made with mode 0644 and given to its folder's owner; an
// existing file is left as it is.
TEST(StoreFilesTest, CreateStoreFileGivesItToTheFoldersOwner) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() != 0 || !prefs_testing::FindNobody(uid, gid))
    SKIP_OUTSIDE_CI() << "needs root to act as another user";
  testing_support::TempRoot root;
  const std::string folder = root.Under("theirs");
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), uid, gid), 0);
  ASSERT_TRUE(StoreFiles::CreateStoreFile(folder + "/opm.db"));
  struct stat info {};
  ASSERT_EQ(lstat((folder + "/opm.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(info.st_uid, uid);
  EXPECT_EQ(info.st_gid, gid);
  ASSERT_EQ(chmod((folder + "/opm.db").c_str(), 0600), 0);
  EXPECT_TRUE(StoreFiles::CreateStoreFile(folder + "/opm.db"));
  EXPECT_EQ(Mode(folder + "/opm.db"), 0600u);
}

}  // namespace
