/*
 * Checks the file-content helpers against real files in a fresh TempRoot for each test: whole-file
 * reads within a limit, the link check on parent folders and on the path itself, atomic writes
 * with their modes, ownership and failure clean-up, and root's appends into a folder that every
 * user may write. Further tests cover the sweep of dead writers' temporary files, concurrent
 * writers in one folder and copying from an offset. Tests that need root and the account nobody
 * are skipped outside CI. Most tests run a table of cases, each under SCOPED_TRACE, so a failure
 * names its case.
 */
#include "foundation/utils/FileContent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FileMode;
using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

TEST(FileContent, ReadTakesWholeRegularFilesWithinTheLimit) {
  TempRoot root;
  WriteFile(root.Under("ten"), "0123456789");
  WriteFile(root.Under("empty"), "");
  fs::create_symlink(root.Under("ten"), root.Under("link"));
  fs::create_symlink(root.Under("missing"), root.Under("dangling"));
  // A pipe with no writer would block an open for reading, so both the pipe and the link to it
  // must be refused before any open.
  ASSERT_EQ(mkfifo(root.Under("fifo").c_str(), 0644), 0);
  fs::create_symlink(root.Under("fifo"), root.Under("link-to-fifo"));
  struct Case {
    const char* name;
    std::string path;
    size_t limit;
    bool ok;
    std::string expected;  // the content, or a part of the error
    KIVOUtils::FinalLink link = KIVOUtils::FinalLink::kFollow;
  };
  // For the ten-byte file, a limit of 10 reads it and 9 refuses it; the empty file passes even
  // with a limit of 0.
  const Case cases[] = {
      {"whole file", root.Under("ten"), 100, true, "0123456789"},
      {"file, links refused", root.Under("ten"), 10, true, "0123456789",
       KIVOUtils::FinalLink::kRefuse},
      {"link refused", root.Under("link"), 10, false, "Too many levels of symbolic links",
       KIVOUtils::FinalLink::kRefuse},
      {"exactly the limit", root.Under("ten"), 10, true, "0123456789"},
      {"empty file", root.Under("empty"), 0, true, ""},
      {"through a link", root.Under("link"), 10, true, "0123456789"},
      {"one byte past the limit", root.Under("ten"), 9, false, "File is too large"},
      {"missing", root.Under("missing"), 10, false, "No such file or directory"},
      {"dangling link", root.Under("dangling"), 10, false, "No such file or directory"},
      {"folder", root.path(), 10, false, "Is a directory"},
      {"pipe, not waited on", root.Under("fifo"), 10, false, "not a regular file"},
      {"link to a pipe", root.Under("link-to-fifo"), 10, false, "not a regular file"},
      {"device", "/dev/null", 10, false, "not a regular file"},
      {"unreadable file", "/proc/self/mem", 10, false, "Could not read /proc/self/mem"},
      {"empty path", "", 10, false, "Invalid path"},
      {"NUL in the path", root.Under("ten") + std::string(1, '\0') + "x", 10, false,
       "Invalid path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed shows that `bytes` is left as it was when a read fails.
    std::string bytes = "untouched", error;
    EXPECT_EQ(KIVOUtils::ReadFileContent(c.path, c.limit, bytes, error, c.link), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes, c.expected);
    } else {
      EXPECT_EQ(bytes, "untouched");
      // Only a part of the error is matched, because the errno text and the path make up the rest.
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

// A linked parent folder is taken only where nobody but root or this
// process's user could have put the link (a checkout below its user's own
// link); where others may change the folder holding it, the path is refused.
TEST(FileContent, LinkCheckTakesLinkedParentsOnlyWhereOthersCannotHavePutThem) {
  struct Case {
    const char* name;
    mode_t placeMode;  // of the folder holding the link, ours
    bool taken;
  };
  const Case cases[] = {
      {"a folder only we may change", 0755, true},
      {"a folder open to all", 0777, false},
      {"a folder its group may change", 0775, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string real = root.Under("real");
    WriteFile(real + "/target.txt", "target");
    const std::string place = root.Under("place");
    fs::create_directories(place);
    fs::create_directory_symlink(real, place + "/linked");
    // The mode is set after the link is made, so the holding folder's mode is the only thing that
    // differs between cases.
    ASSERT_EQ(chmod(place.c_str(), c.placeMode), 0);

    std::string error;
    const std::string throughLink = place + "/linked/target.txt";
    EXPECT_EQ(KIVOUtils::CheckPathLinks(throughLink, error), c.taken);
    if (!c.taken) {
      EXPECT_EQ(error, "A parent folder of " + throughLink + " is a symbolic link");
    }
    // The check only accepts or refuses a path: it neither changes the target nor removes a link
    // among the parent folders.
    EXPECT_EQ(ReadFile(real + "/target.txt"), "target");
    EXPECT_TRUE(fs::is_symlink(place + "/linked"));
  }
}

TEST(FileContent, LinkCheckDeletesALinkAtThePath) {
  TempRoot root;
  const std::string real = root.Under("real");
  WriteFile(real + "/target.txt", "target");
  // One link to a real file and one dangling link both stand at the path that is checked.
  fs::create_symlink(real + "/target.txt", real + "/link.txt");
  fs::create_symlink(root.Under("nowhere"), real + "/dangling.txt");

  std::string error;
  for (const char* name : {"link.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(KIVOUtils::CheckPathLinks(real + "/" + name, error));
    // symlink_status looks at the entry itself, so this proves the link is gone, not merely its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(real + "/" + name)));
  }
  EXPECT_EQ(ReadFile(real + "/target.txt"), "target") << "a link's target is kept";
  // A regular file and a name that does not exist both pass; afterwards only the target remains,
  // so the check created nothing.
  EXPECT_TRUE(KIVOUtils::CheckPathLinks(real + "/target.txt", error));
  EXPECT_TRUE(KIVOUtils::CheckPathLinks(real + "/new.txt", error));
  EXPECT_EQ(FolderNames(real), std::vector<std::string>{"target.txt"});
}

// The umask root was started with decides nothing: its files are never
// writable by group or others, unless a mode is given.
TEST(FileContent, RootsAtomicWriteIsNeverOpenToOthers) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "the narrowing is root's";
  TempRoot root;
  const std::string fresh = root.Under("fresh.txt");
  const std::string exact = root.Under("exact.txt");
  std::string error;
  // With the umask at 0, a fresh file would keep 0666; the expected 0644 can then come only from
  // root's narrowing, which drops group and other write. The mode given as 0666 is expected to
  // stay exactly 0666.
  const mode_t mask = umask(0);
  const bool written = KIVOUtils::WriteFileAtomically(fresh, "", error) &&
                       KIVOUtils::WriteFileAtomically(exact, "", error, 0666);
  // The umask is restored before asserting, so a failed write does not leave the process at umask
  // 0.
  umask(mask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(FileMode(fresh), 0644u);
  EXPECT_EQ(FileMode(exact), 0666u) << "a mode given is kept";
}

TEST(FileContent, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
  TempRoot root;
  const std::string folder = root.Under("out");
  const std::string path = folder + "/file.txt";
  WriteFile(path, "old content that is longer");
  std::string error;
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(path, "new", error)) << error;
  EXPECT_EQ(ReadFile(path), "new");
  // Only the target name remains, so the temporary file was renamed over it.
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"file.txt"});

  // Under umask 022, a file written without a mode becomes 0666 less 022, which is 0644. The given
  // 0604 is expected as given.
  const mode_t mask = umask(022);
  const std::string fresh = folder + "/fresh.txt";
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(fresh, "", error)) << error;
  EXPECT_EQ(FileMode(fresh), 0644u);
  const std::string exact = folder + "/exact.txt";
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(exact, "x", error, 0604)) << error;
  umask(mask);
  EXPECT_EQ(FileMode(exact), 0604u);
  EXPECT_EQ(ReadFile(exact), "x");
}

// Run as root in a folder of another user, the written file is that user's;
// a folder reached through a link that user could have planted is not
// written into at all.
TEST(FileContent, AtomicWriteAsRootServesTheFoldersOwnerAndFollowsNoPlantedLink) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string theirs = root.Under("theirs");
  fs::create_directories(root.Under("elsewhere"));
  fs::create_directories(theirs);
  fs::create_directory_symlink(root.Under("elsewhere"), theirs + "/linked");
  // The link is made first and the folder then handed to nobody, so the link sits in a folder that
  // nobody may change and must not be followed.
  ASSERT_EQ(chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
  std::string error;
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(theirs + "/file", "x", error)) << error;
  struct stat info {};
  ASSERT_EQ(lstat((theirs + "/file").c_str(), &info), 0);
  // Written by root, the file goes to the owner and group of its folder.
  EXPECT_EQ(info.st_uid, nobody.uid);
  EXPECT_EQ(info.st_gid, nobody.gid);

  // errno is cleared, so the ELOOP seen can only come from this write.
  errno = 0;
  EXPECT_FALSE(KIVOUtils::WriteFileAtomically(theirs + "/linked/file", "x", error));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(FolderNames(root.Under("elsewhere")).empty());
}

TEST(FileContent, FailedAtomicWriteSaysWhyAndLeavesNothing) {
  TempRoot root;
  const std::string folder = root.Under("out");
  // A folder at the target name makes the final rename fail, and EISDIR is expected.
  fs::create_directories(folder + "/taken");
  struct Case {
    const char* name;
    std::string path;
    int expectedErrno;
  };
  const Case cases[] = {
      {"missing folder", root.Under("missing/file.txt"), ENOENT},
      {"a folder in the way", folder + "/taken", EISDIR},
      {"empty path", "", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    errno = 0;
    EXPECT_FALSE(KIVOUtils::WriteFileAtomically(c.path, "bytes", error));
    EXPECT_EQ(errno, c.expectedErrno);
    EXPECT_NE(error, "");
    // After each failure only the folder in the way remains, so no temporary file was left behind.
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"taken"});
  }
}

// Root appends to a journal in a folder every user may write (sticky, as
// /tmp): a link, a second name, a pipe or a stranger's file planted under the
// journal's name gets nothing, and the root-only file behind it neither.
TEST(FileContent, AppendWritesOnlyALoneRegularFileOfRoots) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string shared = root.Under("shared");
  fs::create_directories(shared);
  // The folder is open to all and sticky, like /tmp.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string secret = root.Under("protected/secret");
  WriteFile(secret, "root's\n");
  // The secret sits in a folder only its owner may enter, so it is reachable only through the link
  // or the hard link planted in the shared folder.
  fs::permissions(root.Under("protected"), fs::perms::owner_all);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(secret, shared + "/link");
  // A second name gives the secret two links, which the append is expected to refuse with EMLINK.
  ASSERT_EQ(link(secret.c_str(), (shared + "/hardlink").c_str()), 0);
  ASSERT_EQ(mkfifo((shared + "/fifo").c_str(), 0600), 0);
  WriteFile(shared + "/theirs", "nobody's\n");
  ASSERT_EQ(chown((shared + "/theirs").c_str(), nobody.uid, nobody.gid), 0);
  // A reader on the pipe: an open for writing would not fail by itself.
  const int reader = open((shared + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    const char* entry;
    bool appended;
    int expectedErrno;
  };
  // Each planted entry is expected to be refused with its own errno; "journal again" must append a
  // second line to the file the first case created.
  const Case cases[] = {
      {"new journal", "journal", true, 0},
      {"journal again", "journal", true, 0},
      {"link to a root-only file", "link", false, ELOOP},
      {"second name of a root-only file", "hardlink", false, EMLINK},
      {"pipe", "fifo", false, EINVAL},
      {"another user's file", "theirs", false, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    errno = 0;
    EXPECT_EQ(KIVOUtils::AppendToFile(shared + "/" + c.entry, "root's line\n", 0644, error),
              c.appended);
    if (!c.appended) {
      EXPECT_EQ(errno, c.expectedErrno);
    }
    // The error text is empty exactly when the append succeeds.
    EXPECT_EQ(error.empty(), c.appended) << error;
  }
  EXPECT_EQ(ReadFile(shared + "/journal"), "root's line\nroot's line\n");
  EXPECT_EQ(ReadFile(secret), "root's\n");
  EXPECT_EQ(ReadFile(shared + "/theirs"), "nobody's\n");
  char buffer[64];
  // The reader gets no bytes, so nothing was written into the pipe.
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
  close(reader);
}

// The atomic writer's temporary name for `guid`, as a killed writer leaves it.
std::string TemporaryName(const std::string& guid) { return ".qv-write-" + guid; }

// An upper-case GUID in the form the sweep accepts, used to build both matching names and near
// misses.
constexpr char kGuid[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// A write into a folder first removes what writers killed while writing left
// there; a live writer's file (held locked, as the writer holds it until its
// rename) and whatever only looks like a leftover stay, and nothing is
// followed or waited on.
TEST(FileContent, AtomicWriteRemovesOnlyWhatDeadWritersLeft) {
  TempRoot root;
  const std::string folder = root.Under("out");
  const std::string outside = root.Under("outside");
  fs::create_directories(folder);
  // This leftover lies outside the swept folder, and links from inside point at it, so it must
  // survive the sweep.
  WriteFile(outside + "/" + TemporaryName(kGuid), "a leftover elsewhere");
  struct Case {
    const char* name;
    std::string entry;
    void (*make)(const std::string& path, const std::string& outside);
    bool stays;
  };
  const auto file = [](const std::string& path, const std::string&) {
    WriteFile(path, std::string(100000, 'x'));
  };
  // The first three cases are regular files of this user with one name, so they are removed even
  // when read-only. Links, a folder, a pipe and a file with a second name stay because the sweep
  // neither follows, opens nor waits on them. Names that are lower-case, in braces, one character
  // short, suffixed, without a GUID or under another prefix do not match the writer's pattern, so
  // they stay as well.
  const Case cases[] = {
      {"dead writer's file", TemporaryName("00000000-0000-0000-0000-00000000000A"), file, false},
      {"dead writer's empty file", TemporaryName("00000000-0000-0000-0000-00000000000B"),
       [](const std::string& path, const std::string&) { WriteFile(path, ""); }, false},
      {"dead writer's read-only file", TemporaryName("00000000-0000-0000-0000-00000000000C"),
       [](const std::string& path, const std::string&) { WriteFile(path, "x", 0444); }, false},
      {"link to a leftover", TemporaryName("00000000-0000-0000-0000-00000000000D"),
       [](const std::string& path, const std::string& out) {
         fs::create_symlink(out + "/" + TemporaryName(kGuid), path);
       },
       true},
      {"link to a folder", TemporaryName("00000000-0000-0000-0000-00000000000E"),
       [](const std::string& path, const std::string& out) {
         fs::create_directory_symlink(out, path);
       },
       true},
      {"folder", TemporaryName("00000000-0000-0000-0000-00000000000F"),
       [](const std::string& path, const std::string&) { WriteFile(path + "/inside", "x"); }, true},
      {"pipe", TemporaryName("00000000-0000-0000-0000-000000000010"),
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       true},
      {"file with another name", TemporaryName("00000000-0000-0000-0000-000000000011"),
       [](const std::string& path, const std::string& out) {
         WriteFile(out + "/second-name", "x");
         fs::create_hard_link(out + "/second-name", path);
       },
       true},
      {"lower-case GUID", TemporaryName("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), file, true},
      {"GUID in braces", TemporaryName(std::string("{") + kGuid + "}"), file, true},
      {"short GUID", TemporaryName("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F"), file, true},
      {"something after", TemporaryName(kGuid) + ".old", file, true},
      {"prefix alone", TemporaryName(""), file, true},
      {"another writer's prefix", std::string(".qv-copy-") + kGuid, file, true},
  };
  for (const Case& c : cases) c.make(folder + "/" + c.entry, outside);
  // A live writer, in the middle of its write: its file is held locked
  // through a description of its own.
  const std::string live = TemporaryName("00000000-0000-0000-0000-000000000012");
  WriteFile(folder + "/" + live, "half");
  // The lock is taken through a description of its own, so the sweep's non-blocking flock on its
  // own open conflicts with it even within this process.
  const int held = open((folder + "/" + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  std::string error;
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(folder + "/file.txt", "new", error)) << error;
  const std::vector<std::string> names = FolderNames(folder);
  const auto present = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(present(c.entry), c.stays);
  }
  EXPECT_TRUE(present(live)) << "a live writer's file was taken";
  EXPECT_EQ(ReadFile(folder + "/" + live), "half");
  // Closing the descriptor drops the lock, which turns the live writer's file into a leftover for
  // the next write.
  close(held);
  // Neither the file behind the links nor the hard link's other name was touched.
  EXPECT_EQ(ReadFile(outside + "/" + TemporaryName(kGuid)), "a leftover elsewhere");
  EXPECT_EQ(ReadFile(outside + "/second-name"), "x");
  EXPECT_EQ(ReadFile(folder + "/file.txt"), "new");
  // Once its writer is gone, the live writer's file is a leftover too.
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(folder + "/file.txt", "newer", error)) << error;
  EXPECT_FALSE(fs::exists(folder + "/" + live));
}

// Run as root in a user's folder, the write takes root's own leftovers only:
// the user may put anything there under a temporary name, and root's own
// files are the user's only once whole and in place.
TEST(FileContent, AtomicWriteAsRootLeavesTheFoldersOwnerTheirLookAlikes) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  // The mode lets nobody pass through the temporary root to reach its folder when running as that
  // user.
  chmod(root.path().c_str(), 0755);
  const std::string theirs = root.Under("theirs");
  fs::create_directories(theirs);
  ASSERT_EQ(chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
  // Written by root, this leftover belongs to root, so root's sweep may take it.
  const std::string roots = theirs + "/" + TemporaryName("00000000-0000-0000-0000-000000000001");
  WriteFile(roots, "root's leftover");
  const std::string planted = theirs + "/" + TemporaryName("00000000-0000-0000-0000-000000000002");
  // nobody creates a look-alike that it owns; the callback returns 0 only when both the create and
  // the close succeed.
  ASSERT_EQ(testing_support::RunAs(nobody,
                                   [&] {
                                     const int fd =
                                         open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                                     return fd >= 0 && close(fd) == 0 ? 0 : 1;
                                   }),
            0);

  std::string error;
  ASSERT_TRUE(KIVOUtils::WriteFileAtomically(theirs + "/file", "x", error)) << error;
  EXPECT_FALSE(fs::exists(roots));
  // The look-alike stays because its owner is not the sweeping writer's effective user.
  EXPECT_TRUE(fs::exists(planted)) << "the user's own file was taken";

  // The user's own run, writing there, takes what is theirs.
  EXPECT_EQ(testing_support::RunAs(
                nobody,
                [&] {
                  std::string failure;
                  return KIVOUtils::WriteFileAtomically(theirs + "/own", "y", failure) ? 0 : 1;
                }),
            0);
  EXPECT_FALSE(fs::exists(planted));
  // Only the two written files remain in the folder.
  EXPECT_EQ(FolderNames(theirs), (std::vector<std::string>{"file", "own"}));
}

// Writers that sweep the folder they write into never take each other's
// files: every write of many at once succeeds and leaves nothing beside it.
TEST(FileContent, ConcurrentAtomicWritesInOneFolderAllLand) {
  TempRoot root;
  const std::string folder = root.Under("out");
  fs::create_directories(folder);
  // 200 writes by each of 4 writers into one folder, so every sweep runs while other writers hold
  // their temporary files locked.
  constexpr int kWriters = 4;
  constexpr int kWrites = 200;
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string path = folder + "/file-" + std::to_string(w);
      for (int i = 0; i < kWrites; ++i) {
        std::string error;
        // Each writer appends only to its own entry, so no string is written by two threads.
        if (!KIVOUtils::WriteFileAtomically(path, std::to_string(i), error))
          failures[w] += error + "\n";
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const std::string& failed : failures) EXPECT_EQ(failed, "");
  EXPECT_EQ(FolderNames(folder),
            (std::vector<std::string>{"file-0", "file-1", "file-2", "file-3"}));
}

TEST(FileContent, CopyAllBytesCopiesFromTheOffsetInAnyBlockSize) {
  TempRoot root;
  const std::string text(100000, 'a');
  // The source starts with four extra bytes, which the seek skips, so the copy must begin at the
  // descriptor's offset.
  WriteFile(root.Under("from"), "skip" + text);
  // A block size of 0 means 64 KiB and 1 MiB is cut to 64 KiB; the size matters only when the
  // kernel copy falls back to read and write.
  for (size_t blockSize : {size_t{0}, size_t{3}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(blockSize);
    const int from = open(root.Under("from").c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC empties the destination on each round, so every round checks a copy of its own.
    const int to = open(root.Under("to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(lseek(from, 4, SEEK_SET), 4);
    EXPECT_TRUE(KIVOUtils::CopyAllBytes(from, to, blockSize));
    close(from);
    close(to);
    EXPECT_EQ(ReadFile(root.Under("to")), text);
  }
  // With bad descriptors, copy_file_range fails with EBADF before anything is copied, which
  // selects the fallback; read then fails with EBADF too, so the call is false with errno EBADF.
  EXPECT_FALSE(KIVOUtils::CopyAllBytes(-1, -1, 4096));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
