/*
 * Exercises FolderWalk against real folders under a fresh TempRoot: path splitting, which links a
 * walk follows, the modes and owners Make gives, what OpenFile refuses, owner changes, and removal
 * of trees and links. Tests that give files to the account nobody need root and that account;
 * Nobody says why not, and SKIP_OUTSIDE_CI then skips. Each failure case clears errno first, so
 * only the call under test can set the expected code.
 */
#include "foundation/utils/FolderWalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FolderWalk;
using platform::ScopedFd;
using testing_support::FileMode;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Uses lstat, so a link itself is described, not its target; on failure the test is marked failed
// and a zeroed stat comes back.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The account "nobody", or a skip reason when this run cannot act for it.
std::optional<testing_support::LocalUser> Nobody(std::string& why) {
  testing_support::LocalUser user;
  // Root is checked first, since only root may chown to another user; without it the account
  // lookup is not tried.
  if (geteuid() != 0)
    why = "giving files to another user needs the super-user";
  else if (!testing_support::FindLocalUser("nobody", user))
    why = "needs the local account nobody";
  else
    return user;
  return std::nullopt;
}

TEST(FolderWalk, SplitGivesTheFolderAndTheLastComponent) {
  struct Case {
    const char* path;
    bool split;
    const char* folder;
    const char* name;
  };
  // Trailing slashes are dropped before the last component is found, and repeated slashes before
  // it are cut from the folder: in "/a//b" the last slash is at index 3 and the cut walks back to
  // index 2, giving "/a". A last component "." or ".." refuses the split.
  const Case cases[] = {
      {"/a/b/c", true, "/a/b", "c"}, {"/a/b/", true, "/a", "b"}, {"/a//b", true, "/a", "b"},
      {"/a", true, "/", "a"},        {"a", true, ".", "a"},      {"a/b", true, "a", "b"},
      {"/", false, "", ""},          {"", false, "", ""},        {"/a/..", false, "", ""},
      {"/a/.", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string folder, name;
    ASSERT_EQ(FolderWalk::Split(c.path, folder, name), c.split);
    if (!c.split) continue;
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(name, c.name);
  }
}

// A link is taken only from a folder nobody but root (or this process's user)
// may change, or from such a user's sticky folder (as /tmp) when the link is
// theirs too; anywhere else it stops the walk, and nothing is made through it.
TEST(FolderWalk, LinksAreFollowedOnlyWhereOnlyRootMayHavePutThem) {
  std::string why;
  const auto nobody = Nobody(why);
  if (!nobody) SKIP_OUTSIDE_CI() << why;
  struct Case {
    const char* name;
    bool othersOwnTheFolder;
    mode_t folderMode;
    bool followed;
    bool othersOwnTheLink = false;
  };
  // The test runs as root, so root is a trusted owner. A trusted folder not writable by group or
  // others passes; 0775 and 0777 fail on those write bits; 01777 passes only when both the folder
  // and the link belong to root.
  const Case cases[] = {
      {"root's folder", false, 0755, true},
      {"another user's folder", true, 0755, false},
      {"root's folder open to all", false, 0777, false},
      {"root's link in root's sticky folder open to all", false, 01777, true},
      {"another user's link in root's sticky folder", false, 01777, false, true},
      {"root's link in another user's sticky folder", true, 01777, false},
      {"root's folder its group may change", false, 0775, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string place = root.Under("place");
    fs::create_directories(root.Under("target"));
    fs::create_directories(place);
    // The link is absolute, so a followed walk restarts at "/" and walks the target's own levels.
    fs::create_directory_symlink(root.Under("target"), place + "/link");
    if (c.othersOwnTheLink) {
      // lchown changes the link itself, not the folder it leads to.
      ASSERT_EQ(lchown((place + "/link").c_str(), nobody->uid, nobody->gid), 0);
    }
    ASSERT_EQ(chown(place.c_str(), c.othersOwnTheFolder ? nobody->uid : 0, 0), 0);
    ASSERT_EQ(chmod(place.c_str(), c.folderMode), 0);

    errno = 0;
    const ScopedFd opened = FolderWalk::Open(place + "/link");
    EXPECT_EQ(opened.valid(), c.followed);
    if (opened.valid()) {
      struct stat info {};
      ASSERT_EQ(fstat(opened.get(), &info), 0);
      // Matching the target's inode shows the walk ended at the link's target and nowhere else.
      EXPECT_EQ(info.st_ino, StatOf(root.Under("target")).st_ino);
    } else {
      EXPECT_EQ(errno, ELOOP);
    }
    // Make follows the same rule, so target/made exists exactly when Open followed the link.
    EXPECT_EQ(FolderWalk::Make(place + "/link/made", 0755, std::nullopt).valid(), c.followed);
    EXPECT_EQ(fs::exists(root.Under("target/made")), c.followed);
  }
}

TEST(FolderWalk, MakeGivesNewLevelsTheirModeAndOwnerAndLeavesExistingOnes) {
  std::string why;
  const auto nobody = Nobody(why);
  if (!nobody) SKIP_OUTSIDE_CI() << why;
  TempRoot root;
  const std::string existing = root.Under("existing");
  fs::create_directories(existing);
  ASSERT_EQ(chmod(existing.c_str(), 0711), 0);
  // With umask 077 a plain mkdir of 0750 would leave 0700; expecting 0750 shows the mode is set
  // explicitly after each level is made. The old mask is restored before any assertion can end the
  // test early.
  const mode_t mask = umask(077);
  const ScopedFd given =
      FolderWalk::Make(existing + "/a/b", 0750, FolderWalk::Owner{nobody->uid, nobody->gid});
  umask(mask);
  ASSERT_TRUE(given.valid());
  EXPECT_EQ(FileMode(existing), 0711u);
  EXPECT_EQ(StatOf(existing).st_uid, 0u);
  for (const std::string& made : {existing + "/a", existing + "/a/b"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(FileMode(made), 0750u);
    EXPECT_EQ(StatOf(made).st_uid, nobody->uid);
    EXPECT_EQ(StatOf(made).st_gid, nobody->gid);
  }

  // Without an owner, a new level is the owner's of the folder it is made in.
  const ScopedFd inherited = FolderWalk::Make(existing + "/a/b/c", 0700, std::nullopt);
  ASSERT_TRUE(inherited.valid());
  // a/b belongs to nobody from the step above, so the new c is given to nobody too.
  EXPECT_EQ(StatOf(existing + "/a/b/c").st_uid, nobody->uid);
  EXPECT_EQ(StatOf(existing + "/a/b/c").st_gid, nobody->gid);

  // A file on the way stops it.
  WriteFile(root.Under("file"), "x");
  errno = 0;
  // openat with O_DIRECTORY on the file fails with ENOTDIR rather than ENOENT, so nothing is made;
  // as the file is no link either, the walk fails with ENOTDIR.
  EXPECT_FALSE(FolderWalk::Make(root.Under("file/sub"), 0755, std::nullopt).valid());
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(FolderWalk, OpenFileRefusesAnythingButALoneRegularFile) {
  struct Case {
    const char* name;
    const char* entry;
    int flags;
    int expectedErrno;  // 0: opened
  };
  // O_NOFOLLOW refuses the link with ELOOP; the folder opens and fstat turns it into EISDIR;
  // O_NONBLOCK lets a pipe open for reading, then the regular-file check gives EINVAL; a
  // nonblocking write-open of a pipe with no reader fails in the kernel with ENXIO; the second
  // name's link count of 2 gives EMLINK.
  const Case cases[] = {
      {"regular file", "file", O_RDONLY, 0},
      {"link to a file", "link", O_RDONLY, ELOOP},
      {"folder", "folder", O_RDONLY, EISDIR},
      {"pipe to read", "pipe", O_RDONLY, EINVAL},
      {"pipe to write, nobody reading", "pipe", O_WRONLY, ENXIO},
      {"second name of a file, truncating", "hardlink", O_WRONLY | O_TRUNC, EMLINK},
      {"missing", "missing", O_RDONLY, ENOENT},
  };
  TempRoot root;
  const std::string folder = root.Under("folder-of-entries");
  WriteFile(folder + "/file", "kept");
  WriteFile(root.Under("elsewhere"), "kept");
  fs::create_symlink(root.Under("elsewhere"), folder + "/link");
  fs::create_directories(folder + "/folder");
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(link(root.Under("elsewhere").c_str(), (folder + "/hardlink").c_str()), 0);
  const ScopedFd opened = FolderWalk::Open(folder);
  ASSERT_TRUE(opened.valid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const ScopedFd file = FolderWalk::OpenFile(opened.get(), c.entry, c.flags, 0);
    EXPECT_EQ(file.valid(), c.expectedErrno == 0);
    if (c.expectedErrno != 0) {
      EXPECT_EQ(errno, c.expectedErrno);
    }
  }
  // EMLINK is returned before O_TRUNC is applied, so truncating through the second name leaves the
  // content.
  EXPECT_EQ(ReadFile(root.Under("elsewhere")), "kept");
}

// In a folder others share, a stranger's file is theirs: it is read, never
// written; in its owner's own folder it is written as before.
TEST(FolderWalk, OpenFileWritesNoFileOfAStrangersInAFolderNotTheirs) {
  std::string why;
  const auto nobody = Nobody(why);
  if (!nobody) SKIP_OUTSIDE_CI() << why;
  struct Case {
    const char* name;
    const char* folder;
    int flags;
    int expectedErrno;  // 0: opened
  };
  // Writes counts O_WRONLY, O_RDWR or any O_TRUNC as writing. The shared folder belongs to root,
  // not nobody, so each writing case there gets EPERM; in theirs the file's owner matches the
  // folder's. With O_CREAT the exclusive create hits EEXIST and the plain open reaches the same
  // check.
  const Case cases[] = {
      {"read in a shared folder", "shared", O_RDONLY, 0},
      {"written in a shared folder", "shared", O_WRONLY, EPERM},
      {"appended to in a shared folder", "shared", O_WRONLY | O_APPEND | O_CREAT, EPERM},
      {"truncated in a shared folder", "shared", O_RDONLY | O_TRUNC, EPERM},
      {"written in the stranger's own folder", "theirs", O_RDWR, 0},
  };
  TempRoot root;
  for (const char* folder : {"shared", "theirs"}) {
    const std::string file = root.Under(std::string(folder) + "/file");
    WriteFile(file, "theirs");
    ASSERT_EQ(chown(file.c_str(), nobody->uid, nobody->gid), 0);
  }
  fs::permissions(root.Under("shared"), fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(chown(root.Under("theirs").c_str(), nobody->uid, nobody->gid), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedFd folder = FolderWalk::Open(root.Under(c.folder));
    ASSERT_TRUE(folder.valid());
    errno = 0;
    const ScopedFd file = FolderWalk::OpenFile(folder.get(), "file", c.flags, 0644);
    EXPECT_EQ(file.valid(), c.expectedErrno == 0);
    if (c.expectedErrno != 0) {
      EXPECT_EQ(errno, c.expectedErrno);
    }
  }
  // The O_RDONLY | O_TRUNC case was refused before truncating, so the shared file keeps its
  // content.
  EXPECT_EQ(ReadFile(root.Under("shared/file")), "theirs");
}

TEST(FolderWalk, OpenFileCreatesWhenAskedAndTellsWhetherItDid) {
  TempRoot root;
  const ScopedFd folder = FolderWalk::Open(root.path());
  ASSERT_TRUE(folder.valid());
  bool created = false;
  ScopedFd file = FolderWalk::OpenFile(folder.get(), "new", O_WRONLY | O_CREAT, 0600, &created);
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(created);
  ASSERT_EQ(write(file.get(), "abc", 3), 3);
  file.reset();
  // The exclusive create fails with EEXIST and the plain open follows, so created is false and
  // O_APPEND writes after "abc".
  file = FolderWalk::OpenFile(folder.get(), "new", O_WRONLY | O_CREAT | O_APPEND, 0600, &created);
  ASSERT_TRUE(file.valid());
  EXPECT_FALSE(created);
  ASSERT_EQ(write(file.get(), "d", 1), 1);
  EXPECT_EQ(ReadFile(root.Under("new")), "abcd");
  errno = 0;
  // When the caller asks for O_EXCL, an existing file is not reopened: EEXIST is returned at once.
  EXPECT_FALSE(
      FolderWalk::OpenFile(folder.get(), "new", O_WRONLY | O_CREAT | O_EXCL, 0600).valid());
  EXPECT_EQ(errno, EEXIST);
  // Without O_CREAT the file is opened plainly; O_TRUNC empties it only once the checks pass.
  file = FolderWalk::OpenFile(folder.get(), "new", O_WRONLY | O_TRUNC, 0);
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(ReadFile(root.Under("new")), "");
}

TEST(FolderWalk, SetAttributesGivesToTheOwnerOrToTheFoldersOwner) {
  std::string why;
  const auto nobody = Nobody(why);
  if (!nobody) SKIP_OUTSIDE_CI() << why;
  TempRoot root;
  const std::string folderPath = root.Under("theirs");
  fs::create_directories(folderPath);
  ASSERT_EQ(chown(folderPath.c_str(), nobody->uid, nobody->gid), 0);
  const ScopedFd folder = FolderWalk::Open(folderPath);
  ASSERT_TRUE(folder.valid());
  for (const char* name : {"inherited", "given"}) {
    SCOPED_TRACE(name);
    const ScopedFd file = FolderWalk::OpenFile(folder.get(), name, O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(file.valid());
    // These ids need not name an account, as fchown takes plain numbers. Without an owner, GiveTo
    // takes the folder's owner, nobody.
    const std::optional<FolderWalk::Owner> owner =
        std::string(name) == "given" ? std::optional<FolderWalk::Owner>({12345, 23456})
                                     : std::nullopt;
    ASSERT_TRUE(FolderWalk::SetAttributes(file.get(), 0640, owner, folder.get()));
    const struct stat info = StatOf(folderPath + "/" + name);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, owner ? owner->uid : nobody->uid);
    EXPECT_EQ(info.st_gid, owner ? owner->gid : nobody->gid);
  }
}

TEST(FolderWalk, RemoveTreeRemovesLinksNotWhatTheyLeadTo) {
  TempRoot root;
  WriteFile(root.Under("outside/kept"), "kept");
  const std::string tree = root.Under("box/tree");
  WriteFile(tree + "/file", "x");
  WriteFile(tree + "/sub/deeper/file", "x");
  fs::create_directory_symlink(root.Under("outside"), tree + "/sub/link");
  fs::create_symlink(root.Under("outside/kept"), tree + "/filelink");
  WriteFile(root.Under("box/plain"), "x");
  const ScopedFd box = FolderWalk::Open(root.Under("box"));
  ASSERT_TRUE(box.valid());
  // Links inside the tree are unlinked like files and never entered; a plain file is unlinked
  // directly; a missing name counts as removed.
  EXPECT_TRUE(FolderWalk::RemoveTree(box.get(), "tree"));
  EXPECT_TRUE(FolderWalk::RemoveTree(box.get(), "plain"));
  EXPECT_TRUE(FolderWalk::RemoveTree(box.get(), "missing"));
  EXPECT_TRUE(testing_support::FolderNames(root.Under("box")).empty());
  EXPECT_EQ(ReadFile(root.Under("outside/kept")), "kept");
}

TEST(FolderWalk, RemoveLinkLeavesEverythingButALink) {
  TempRoot root;
  WriteFile(root.Under("file"), "kept");
  fs::create_symlink(root.Under("file"), root.Under("link"));
  const ScopedFd folder = FolderWalk::Open(root.path());
  ASSERT_TRUE(folder.valid());
  // A regular file and a missing name both leave no link, so all three calls return true.
  for (const char* name : {"link", "file", "missing"})
    EXPECT_TRUE(FolderWalk::RemoveLink(folder.get(), name)) << name;
  EXPECT_FALSE(fs::is_symlink(root.Under("link")));
  EXPECT_EQ(ReadFile(root.Under("file")), "kept");
}

// The stream of a log is opened on the descriptor's path: another file put at
// the name meanwhile is not the one opened.
TEST(FolderWalk, DescriptorPathOpensTheFileItselfNotItsName) {
  TempRoot root;
  WriteFile(root.Under("log"), "checked");
  const ScopedFd folder = FolderWalk::Open(root.path());
  const ScopedFd file = FolderWalk::OpenFile(folder.get(), "log", O_RDONLY, 0);
  ASSERT_TRUE(file.valid());
  fs::rename(root.Under("log"), root.Under("moved"));
  WriteFile(root.Under("log"), "swapped in");
  // The name now leads to another file, but the /proc/self/fd path opens the one behind the
  // descriptor.
  EXPECT_EQ(ReadFile(FolderWalk::DescriptorPath(file.get())), "checked");
}

}  // namespace
