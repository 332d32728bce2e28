/*
 * Tests for CleanUpRemoval: disk images are deleted only when they are regular files with the
 * trailer and never through a link, and folder trees are deleted without following links. Each
 * test builds its files under a TempRoot. The two root tests make the local account nobody the
 * asking user through ScopedConsole and check that root deletes only what that user could. Without
 * root or that account, those tests are skipped outside CI.
 */
#include "installer/CleanUpRemoval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using Result = CleanUpRemoval::Result;
using testing_support::LocalUser;
using testing_support::TempRoot;
using testing_support::WriteFile;

// A file in a disk image's shape: data, then a 512-byte trailer that starts
// with "koly".
void WriteImage(const std::string& path) {
  // 1024 bytes with the signature at offset 512, so IsDiskImage's read at st_size - 512 = 1024 -
  // 512 = 512 finds it.
  std::string bytes(1024, '\0');
  bytes.replace(512, 4, "koly");
  WriteFile(path, bytes);
}

void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
  fs::create_directories(path);
  // A group of -1 leaves the group unchanged; giving the folder another owner needs root.
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

TEST(CleanUpRemoval, RemovesADiskImageOnlyNeverThroughALink) {
  TempRoot root;
  WriteImage(root.Under("image.dmg"));
  WriteImage(root.Under("target.dmg"));
  fs::create_symlink(root.Under("target.dmg"), root.Under("link.dmg"));
  WriteFile(root.Under("notes.dmg"), "not an image");
  // Holds the signature but is 4 bytes long, below the 512-byte trailer, so the size test rejects
  // it before any read.
  WriteFile(root.Under("short.dmg"), "koly");
  // The image check opens with O_NONBLOCK, so a FIFO with no writer does not block the open; it
  // then fails the regular-file test.
  ASSERT_EQ(mkfifo(root.Under("pipe.dmg").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* file;
    Result expected;
  };
  const Case cases[] = {
      {"a disk image", "image.dmg", Result::kRemoved},
      {"a link to one", "link.dmg", Result::kNotAnImage},
      {"another file", "notes.dmg", Result::kNotAnImage},
      {"shorter than a trailer", "short.dmg", Result::kNotAnImage},
      {"a FIFO, not waited on", "pipe.dmg", Result::kNotAnImage},
      {"a folder", "tmp", Result::kNotAnImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanUpRemoval::RemoveDiskImage(root.Under(c.file)), c.expected);
    // symlink_status checks the link itself, so a link that survived counts as present even if its
    // target were gone.
    EXPECT_EQ(fs::exists(fs::symlink_status(root.Under(c.file))), c.expected != Result::kRemoved);
  }
  // The link's target stays, since unlink and the image check never follow a link in the last
  // part.
  EXPECT_TRUE(fs::exists(root.Under("target.dmg")));
}

// Run as root for a user, it deletes what that user could delete, and only that.
TEST(CleanUpRemoval, AsRootRemovesOnlyWhatTheAskingUserCould) {
  LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  TempRoot root;
  // Lets nobody search the temporary root, so the child process can reach the paths below it at
  // all.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const testing_support::ScopedConsole asking(user.name.c_str(), nullptr);
  const std::string home = root.Under("home");
  const std::string shared = root.Under("shared");
  const std::string rootOnly = root.Under("root-only");
  MakeFolder(home, user.uid, 0755);
  // World-writable with the sticky bit: nobody may delete only files that nobody owns there.
  MakeFolder(shared, 0, 01777);
  MakeFolder(rootOnly, 0, 0755);
  // A path through this link ends in the root-owned 0755 folder, where nobody cannot write.
  fs::create_directory_symlink(rootOnly, home + "/linked");
  struct Case {
    const char* name;
    std::string path;
    uid_t owner;
    Result expected;
  };
  // Deletion rights come from the folder, not the file: root's image in nobody's own folder goes,
  // but nobody's own image in root's folder stays.
  const Case cases[] = {
      {"the user's own, in the user's folder", home + "/own.dmg", user.uid, Result::kRemoved},
      {"root's, in the user's folder", home + "/roots.dmg", 0, Result::kRemoved},
      {"the user's own, in a shared sticky folder", shared + "/own.dmg", user.uid,
       Result::kRemoved},
      {"root's, in a shared sticky folder", shared + "/roots.dmg", 0, Result::kFailed},
      {"the user's own, in root's folder", rootOnly + "/own.dmg", user.uid, Result::kFailed},
      {"root's, through a linked folder", home + "/linked/roots.dmg", 0, Result::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteImage(c.path);
    // lchown sets the owner of the image itself; an earlier part of the path, such as the linked
    // folder, is still followed.
    ASSERT_EQ(lchown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(CleanUpRemoval::RemoveDiskImage(c.path), c.expected);
    EXPECT_EQ(fs::exists(c.path), c.expected != Result::kRemoved);
  }
}

TEST(CleanUpRemoval, RemovesAFolderTreeWithoutFollowingLinks) {
  TempRoot root;
  const std::string copy = root.Under("tmp/0F8E2A9D-1B4A-4C7B-93E5-6F8A0B2C4D71");
  WriteFile(copy + "/Install.app/Contents/MacOS/Install", "program", 0755);
  WriteFile(copy + "/Install.app/Contents/Resources/config.xml", "<config/>");
  WriteFile(root.Under("outside/keep"), "keep");
  // Both links are deleted as entries, and the file and folder they point to stay.
  fs::create_symlink(root.Under("outside/keep"), copy + "/file-link");
  fs::create_directory_symlink(root.Under("outside"), copy + "/Install.app/folder-link");
  // Read-only, so the tree goes only if the folder is made writable before its entries are
  // deleted.
  ASSERT_EQ(chmod((copy + "/Install.app/Contents/Resources").c_str(), 0555), 0);
  EXPECT_TRUE(CleanUpRemoval::RemoveFolder(copy));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(testing_support::ReadFile(root.Under("outside/keep")), "keep");

  WriteFile(root.Under("tmp/file"), "file");
  fs::create_directory_symlink(root.Under("outside"), root.Under("tmp/link"));
  // A file fails the O_DIRECTORY open, so nothing is deleted and the answer is false.
  EXPECT_FALSE(CleanUpRemoval::RemoveFolder(root.Under("tmp/file")));
  // O_NOFOLLOW makes the open of a link to a folder fail, so outside/keep is never reached.
  EXPECT_FALSE(CleanUpRemoval::RemoveFolder(root.Under("tmp/link")));
  EXPECT_TRUE(fs::exists(root.Under("tmp/file")));
  EXPECT_TRUE(fs::exists(root.Under("outside/keep")));
}

// What another user owns, or could have moved in, stays when root deletes.
TEST(CleanUpRemoval, AsRootRemovesOnlyFoldersRootOwns) {
  LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  TempRoot root;
  const std::string copy = root.Under("tmp/copy");
  WriteFile(copy + "/Install.app/Contents/MacOS/Install", "program");
  // Root-owned, so root enters it, but the folder nobody owns below it is refused.
  MakeFolder(copy + "/open", 0, 0777);
  MakeFolder(copy + "/open/users", user.uid, 0755);
  WriteFile(copy + "/open/users/file", "user's");
  // False because nobody's folder and everything above it stay. The walk still goes on to sibling
  // entries, so Install.app is gone.
  EXPECT_FALSE(CleanUpRemoval::RemoveFolder(copy));
  EXPECT_EQ(testing_support::ReadFile(copy + "/open/users/file"), "user's");
  EXPECT_FALSE(fs::exists(copy + "/Install.app"));

  // The top folder itself is nobody's, so root refuses it before entering and nothing inside is
  // touched.
  MakeFolder(root.Under("tmp/users-copy"), user.uid, 0755);
  WriteFile(root.Under("tmp/users-copy/file"), "user's");
  EXPECT_FALSE(CleanUpRemoval::RemoveFolder(root.Under("tmp/users-copy")));
  EXPECT_TRUE(fs::exists(root.Under("tmp/users-copy/file")));
}

}  // namespace
