#include "platform/posix/ForeignWriters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/ScopedFd.h"
#include "testing/AccessList.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Not an account of this machine's, and not ours: someone else.
constexpr uid_t kSomeoneElse = 54321;

// The one rule both the file check and the image check judge by: the owner,
// the group's and others' write, whatever the group, and an ACL's grant,
// which counts exactly when the user it names may write.
TEST(ForeignWritersTest, AnotherOwnerGroupOrOthersWriteOrAnAclGrantOpensItToOthers) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  const struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    int aclMask;  // -1: no ACL; else the mask of an ACL granting nobody rwx
    bool openToOthers;
  } cases[] = {
      {"root's, 0755", 0755, 0, 0, -1, false},
      {"root's, 0700", 0700, 0, 0, -1, false},
      {"root's, 0775 in root's group", 0775, 0, 0, -1, true},
      {"root's, 0775 in the user's group", 0775, 0, user.gid, -1, true},
      {"root's, 0757", 0757, 0, 0, -1, true},
      {"root's, 1777 (sticky)", 01777, 0, 0, -1, true},
      {"the user's, 0755", 0755, user.uid, user.gid, -1, true},
      {"the user's, 0500", 0500, user.uid, 0, -1, true},
      {"an ACL grants the user write", 0755, 0, 0, 7, true},
      {"an ACL names the user, its mask withholds write", 0755, 0, 0, 5, false},
  };
  testing_support::TempRoot root;
  chmod(root.path().c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool folder : {false, true}) {
      SCOPED_TRACE(folder ? "a folder" : "a file");
      const std::string path = root.Under(folder ? "folder" : "file");
      fs::remove_all(path);
      if (folder)
        fs::create_directory(path);
      else
        testing_support::WriteFile(path, "bytes");
      ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      if (c.aclMask >= 0) {
        ASSERT_TRUE(
            testing_support::GrantUserByAcl(path, user.uid, static_cast<unsigned>(c.aclMask)))
            << "the file system takes no ACL";
      }
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0);
      EXPECT_EQ(OpenToOthers(info), c.openToOthers);
      // What the rule answers for an ACL is what the kernel lets the user do.
      if (c.aclMask < 0) continue;
      const int wrote = testing_support::RunAs(user, [&] {
        const int fd = folder ? open((path + "/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)
                              : open(path.c_str(), O_WRONLY);
        return fd >= 0 ? 0 : 1;
      });
      EXPECT_EQ(wrote == 0, c.openToOthers) << "the user's write and the rule disagree";
    }
  }
}

TEST(ForeignWritersTest, TheFileAndEveryFolderOnItsPathDecide) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to give files to another user";
  const struct Case {
    const char* name;
    mode_t fileMode;
    uid_t fileOwner;
    mode_t folderMode;  // the file's folder, "A/B"
    uid_t folderOwner;
    mode_t upperMode;  // the folder above, "A"
    bool othersMayChange;
  } cases[] = {
      {"root's all the way", 0644, 0, 0755, 0, 0755, false},
      {"read-only for root", 0444, 0, 0700, 0, 0700, false},
      {"the file another's", 0644, kSomeoneElse, 0755, 0, 0755, true},
      {"the file writable by its group", 0664, 0, 0755, 0, 0755, true},
      {"the file writable by all", 0646, 0, 0755, 0, 0755, true},
      {"its folder another's", 0644, 0, 0755, kSomeoneElse, 0755, true},
      {"its folder writable by all", 0644, 0, 0777, 0, 0755, true},
      {"a folder above writable by its group", 0644, 0, 0755, 0, 0775, true},
      {"root's file in root's sticky folder", 0644, 0, 01777, 0, 0755, false},
      {"another's file in root's sticky folder", 0644, kSomeoneElse, 01777, 0, 0755, true},
      {"root's file in another's sticky folder", 0644, 0, 01777, kSomeoneElse, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    const std::string file = root.Under("A/B/file");
    testing_support::WriteFile(file, "bytes");
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, 0), 0);
    ASSERT_EQ(chown(root.Under("A/B").c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(root.Under("A/B").c_str(), c.folderMode), 0);
    ASSERT_EQ(chmod(root.Under("A").c_str(), c.upperMode), 0);
    const ScopedFd opened(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.valid());
    EXPECT_EQ(OthersMayChange(opened.get()), c.othersMayChange);
  }
}

// A file whose path no longer leads to it, and what is no file or folder,
// count as changeable: the caller then copies.
TEST(ForeignWritersTest, WhatCannotBeToldCountsAsChangeable) {
  testing_support::TempRoot root;
  const std::string file = root.Under("A/file");
  testing_support::WriteFile(file, "bytes");
  const ScopedFd removed(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const ScopedFd folder(open(root.Under("A").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(removed.valid() && folder.valid());
  EXPECT_FALSE(OthersMayChange(removed.get()));
  EXPECT_FALSE(OthersMayChange(folder.get()));
  fs::remove(file);
  testing_support::WriteFile(file, "another file at its name");
  EXPECT_TRUE(OthersMayChange(removed.get())) << "a removed file";

  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const ScopedFd reader(pipeEnds[0]), writer(pipeEnds[1]);
  EXPECT_TRUE(OthersMayChange(reader.get())) << "a pipe";
}

}  // namespace
}  // namespace platform
