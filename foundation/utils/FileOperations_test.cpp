/*
 * Tests the file and folder helpers in throwaway folders made by TempRoot. The areas covered are
 * folder creation with and without inherited owners, atomic writes and their link guards, and text
 * loading as UTF-8 or marked UTF-16. They also cover deletion with its special-path refusals,
 * renaming, copying through FileUtils and FolderCopy, and the ditto tool that TempRoot installs.
 * Tests that need root or the nobody account are handed to SKIP_OUTSIDE_CI. UtilityLog lines are
 * checked with UtilityLogCapture. The retrying folder copy logs through the LoggerBridge
 * singleton, so those tests hang a RecordingLogger on it.
 */
#include "foundation/utils/FileOperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderCopy.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "foundation/utils/testing/ToolRun.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using KIVOUtils::FolderCopy;
using testing_support::FileMode;
using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::RunTool;
using testing_support::TempRoot;
using testing_support::ToolRun;
using testing_support::UtilityLogCapture;
using testing_support::WriteFile;

// Uses lstat so the link itself is examined; a missing path gives false rather than an error.
bool IsLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A small tree with a read-only file, an executable, a private folder, an
// empty folder and relative and absolute links (one dangling).
void MakeTree(const std::string& top) {
  // Mode 0444 lets a copy be checked for keeping the exact mode, not just the content.
  WriteFile(top + "/a.txt", "alpha", 0444);
  WriteFile(top + "/bin/tool", "#!/bin/sh\n", 0755);
  WriteFile(top + "/private/secret", "s");
  fs::create_directories(top + "/empty");
  // A relative target, so a copy must keep the text a.txt rather than a resolved absolute path.
  fs::create_symlink("a.txt", top + "/relative-link");
  // The target never exists, so a copy must reproduce the link without following it.
  fs::create_symlink("/no/such/target", top + "/dangling-link");
  // The mode is set once the folder holds its file; ExpectTreeCopied then expects 0700 on the
  // copy.
  chmod((top + "/private").c_str(), 0700);
}

// Checks each item MakeTree made: content, exact modes, and link targets read as text with
// read_symlink rather than followed. The ASSERTs end only this helper, before read_symlink is
// called on something that is not a link.
void ExpectTreeCopied(const std::string& to) {
  EXPECT_EQ("alpha", ReadFile(to + "/a.txt"));
  EXPECT_EQ(0444u, FileMode(to + "/a.txt"));
  EXPECT_EQ(0755u, FileMode(to + "/bin/tool"));
  EXPECT_EQ(0700u, FileMode(to + "/private"));
  EXPECT_EQ("s", ReadFile(to + "/private/secret"));
  EXPECT_TRUE(fs::is_directory(to + "/empty"));
  ASSERT_TRUE(IsLink(to + "/relative-link"));
  EXPECT_EQ("a.txt", fs::read_symlink(to + "/relative-link").string());
  ASSERT_TRUE(IsLink(to + "/dangling-link"));
  EXPECT_EQ("/no/such/target", fs::read_symlink(to + "/dangling-link").string());
}

// The process-wide bridge logs to `logger` while alive.
class ScopedBridgeLogger {
 public:
  // Sets the logger on the process-wide bridge for this object's lifetime.
  explicit ScopedBridgeLogger(kivo::AbstractLogger* logger) {
    LoggerBridge::GetInstance()->setLoggerInfo(logger);
  }
  // Resets to nullptr rather than to any earlier logger, so tests expect the bridge to start
  // empty, as LoggerBridge.OneInstanceHoldingTheLoggerSet checks.
  ~ScopedBridgeLogger() { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }
};

// Making an existing folder succeeds both with and without permission setting. A path below a
// regular file fails both ways and logs the exact error line, trailing space included.
TEST(FileOperations, CreateDirectoryMakesParentsAndAcceptsExisting) {
  TempRoot root;
  UtilityLogCapture log;
  const std::string deep = root.Under("a/b/c");
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(deep, false));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPathEx(deep, nullptr, false));
  // With permission setting on, an already existing folder still counts as made.
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPathEx(deep, nullptr, true));
  EXPECT_FALSE(log.HasAtAnyLevel("Failed to create directory"));

  WriteFile(root.Under("file"), "x");
  // The parent is a regular file, so neither way of creating can succeed; each failure must log
  // its own ERROR line.
  for (bool shouldSetPermission : {false, true}) {
    SCOPED_TRACE(shouldSetPermission);
    const std::string underFile = root.Under("file/sub");
    EXPECT_FALSE(FileUtils::CreateDirectoryAtPathEx(underFile, nullptr, shouldSetPermission));
    EXPECT_TRUE(log.Has(kivo::ERROR, "Failed to create directory at path ex " + underFile + " "));
  }
}

// Root's folders are never writable by their group: 0755, not the 0775 a
// user's process gets.
TEST(FileOperations, CreateDirectoryWithPermissionInheritsOwnerAndSets0755AsRoot) {
  // Without root, chown to other ids is impossible, so the test is left to SKIP_OUTSIDE_CI.
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "giving folders another owner needs the super-user";
  TempRoot root;
  UtilityLogCapture log;
  const std::string parent = root.Under("owned");
  fs::create_directories(parent);
  // The ids only need to differ from root's 0, so that inheriting them is visible; as root, chown
  // accepts ids with no account.
  ASSERT_EQ(0, chown(parent.c_str(), 1234, 5678));
  // A umask of 077 would narrow 0775 to 0700 if the mode came only from mkdir. The 0755 expected
  // below shows that the mode is set afterwards, with group write dropped for root.
  const mode_t oldMask = umask(077);
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPathEx(parent + "/x/y", nullptr, true));
  umask(oldMask);
  // Both the intermediate x and the leaf y must carry the ancestor's owner, group and mode.
  for (const std::string& made : {parent + "/x", parent + "/x/y"}) {
    SCOPED_TRACE(made);
    struct stat info {};
    ASSERT_EQ(0, stat(made.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
    EXPECT_EQ(1234u, info.st_uid);
    EXPECT_EQ(5678u, info.st_gid);
  }
  // The expected texts follow the format strings exactly, including the spaces around = and the
  // leading and trailing spaces.
  EXPECT_TRUE(
      log.Has(kivo::INFO, " shouldSetPermission is true, parent folder found  =  " + parent + " "));
  EXPECT_TRUE(log.Has(kivo::INFO, "shouldSetPermission is true,owner =1234,group =5678"));
}

// Root makes folders in folders another user may change. A link that user
// put where a folder is to be made, which is what they would swap in for it
// between its making and its mode change, is never taken for the folder nor
// made or changed through; a link only root could have put is followed.
TEST(FileOperations, CreateDirectoryWithPermissionTakesNoLinkAnotherUserPut) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  // followed says whether the link at the folder's place must be used as the folder.
  struct Case {
    const char* name;
    bool usersFolder;
    bool followed;
  };
  const Case cases[] = {
      {"in a folder of another user's", true, false},
      {"in root's own folder", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string target = root.Under("root-only");
    fs::create_directories(target);
    // The link's target is root-only 0700; a mode change made through the link would show up in
    // the check below.
    ASSERT_EQ(chmod(target.c_str(), 0700), 0);
    const std::string place = root.Under("place");
    fs::create_directories(place);
    // The link sits exactly where the folder is to be made, as a swapped-in link would.
    fs::create_directory_symlink(target, place + "/made");
    if (c.usersFolder) {
      // Once nobody owns place, nobody could have put the link, so it must be refused.
      ASSERT_EQ(chown(place.c_str(), nobody.uid, nobody.gid), 0);
    }

    // The call on the link itself and the call on a path through it both give false when the link
    // is refused and true when it is followed.
    EXPECT_EQ(FileUtils::CreateDirectoryAtPath(place + "/made", true), c.followed);
    EXPECT_EQ(FileUtils::CreateDirectoryAtPath(place + "/made/sub", true), c.followed);
    EXPECT_EQ(fs::exists(target + "/sub"), c.followed);
    // In neither case does the target's mode change: when followed, it is an existing folder and
    // is left as it is.
    EXPECT_EQ(FileMode(target), 0700u);
    EXPECT_TRUE(IsLink(place + "/made"));
  }
}

TEST(FileOperations, CreateFileWritesAtomicallyAndGuardsLinks) {
  TempRoot root;
  const std::string folder = root.Under("folder");
  const std::string path = folder + "/file.txt";
  fs::create_directories(folder);

  EXPECT_TRUE(FileUtils::CreateFileWithContentAtPath(path, "first"));
  // The content holds a NUL byte, so it is written by length: six bytes in, six bytes back.
  EXPECT_TRUE(FileUtils::CreateFileWithContentAtPath(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(std::string("sec\0nd", 6), ReadFile(path));
  // Only file.txt is left: the temporary name used for the atomic write was renamed away both
  // times.
  EXPECT_EQ(std::vector<std::string>{"file.txt"}, FolderNames(folder)) << "no temporary file left";

  const std::string target = root.Under("target.txt");
  WriteFile(target, "target");
  const std::string link = folder + "/link.txt";
  fs::create_symlink(target, link);
  // A link at the path itself is replaced by a file, and the file it pointed to keeps its content.
  EXPECT_TRUE(FileUtils::CreateFileWithContentAtPath(link, "own"));
  EXPECT_FALSE(IsLink(link)) << "the link is replaced by a file";
  EXPECT_EQ("own", ReadFile(link));
  EXPECT_EQ("target", ReadFile(target));

  // A linked folder is written through only where nobody but root or this
  // process's user could have put the link, with or without the link check.
  const std::string linkedFolder = root.Under("linked-folder");
  fs::create_directory_symlink(folder, linkedFolder);
  // This link lies in TempRoot's folder, which belongs to this process's user, so writing through
  // it is allowed.
  EXPECT_TRUE(FileUtils::CreateFileWithContentAtPath(linkedFolder + "/new.txt", "x"));
  EXPECT_EQ("x", ReadFile(folder + "/new.txt"));
  const std::string open = root.Under("open");
  fs::create_directories(open);
  // Mode 0777 lets any user add entries, so the link placed inside could have been put by anyone.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(folder, open + "/linked-folder");
  for (const bool skipLinkCheck : {false, true}) {
    SCOPED_TRACE(skipLinkCheck);
    // The write fails even with the link check skipped, so the writing step itself refuses to go
    // through that link.
    EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath(open + "/linked-folder/other.txt", "y",
                                                        nullptr, skipLinkCheck));
  }
  EXPECT_FALSE(fs::exists(folder + "/other.txt"));

  // An empty path fails. A missing parent also fails, and unlike the copy helpers, the write never
  // creates the missing folder.
  EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath("", "x"));
  EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath(root.Under("missing/file"), "x"));
  EXPECT_FALSE(fs::exists(root.Under("missing")));
}

TEST(FileOperations, LoadContentReadsUtf8ElseUtf16WithMark) {
  TempRoot root;
  // Worked cases for the little-endian one: FF FE marks the order, and the units 0x0063 and 0x00E9
  // follow. 0xE9 is below 0x800, so it becomes two bytes: 0xC0|(0xE9>>6)=C3 and
  // 0x80|(0xE9&0x3F)=A9. For the big-endian pair, D83D and DE00 give
  // 0x10000+(0x3D<<10)+0x200=0x1F600. Its four bytes are F0, 0x80|0x1F=9F, 0x80|0x18=98 and 80.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string expected;  // "kept" when the output must be left alone
  } cases[] = {
      {"ascii", "plain text", true, "plain text"},
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"empty", "", true, ""},
      {"utf-16 little-endian",
       std::string("\xFF\xFE"
                   "c\0"
                   "\xE9\0",
                   6),
       true, "c\xC3\xA9"},
      {"utf-16 big-endian with a pair",
       std::string("\xFE\xFF"
                   "\0a"
                   "\xD8\x3D\xDE\x00",
                   8),
       true, "a\xF0\x9F\x98\x80"},
      {"latin-1 without mark", "caf\xE9", false, "kept"},
      {"utf-16 odd length",
       std::string("\xFF\xFE"
                   "a\0"
                   "b",
                   5),
       false, "kept"},
      {"utf-16 unpaired surrogate",
       std::string("\xFF\xFE"
                   "\x3D\xD8"
                   "a\0",
                   6),
       false, "kept"},
      {"overlong utf-8", "\xC0\xAF", false, "kept"},
      {"utf-8 surrogate", "\xED\xA0\x80", false, "kept"},
  };
  // Rejections: E9 starts a three-byte sequence with only one byte after it, and there is no mark.
  // A length of 5 is odd. D83D is followed by 0x0061 rather than a low surrogate. C0 is not a lead
  // byte at all. After ED, the second byte must be at most 9F, and A0 is higher.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.Under("text");
    WriteFile(path, c.bytes);
    // Primed with kept, so a failure is seen to leave the output untouched.
    std::string content = "kept";
    EXPECT_EQ(c.ok, FileUtils::LoadContentOfFileAtPath(path, content));
    EXPECT_EQ(c.expected, content);
  }
  std::string content = "kept";
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(root.Under("missing"), content));
  // A folder cannot be read as text either, and neither failure touches content.
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(root.path(), content));
  EXPECT_EQ("kept", content);
}

TEST(FileOperations, DeleteFileRemovesOneItem) {
  TempRoot root;
  WriteFile(root.Under("file"), "x");
  WriteFile(root.Under("full/inner"), "x");
  fs::create_directories(root.Under("empty"));
  fs::create_symlink(root.Under("full"), root.Under("link"));
  // goneAfter is checked through PathExists, which on the link case looks at the link, not its
  // target.
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    bool goneAfter;
  } cases[] = {
      {"missing", root.Under("missing"), true, true},
      {"file", root.Under("file"), true, true},
      {"link, not its target", root.Under("link"), true, true},
      {"empty folder", root.Under("empty"), true, true},
      {"folder with an entry", root.Under("full"), false, false},
  };
  // The folder with an entry fails because one plain remove cannot take a non-empty folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ok, FileUtils::DeleteFileAtPath(c.path));
    EXPECT_EQ(c.goneAfter, !FileUtils::PathExists(c.path));
  }
  // Removing the link left the folder it pointed to, and that folder's file, in place.
  EXPECT_EQ("x", ReadFile(root.Under("full/inner")));
}

TEST(FileOperations, FileHelpersDeleteFileReportsTheError) {
  TempRoot root;
  int error = 0;
  // The empty path is rejected before any file-system call, with kEmptyPathError.
  EXPECT_FALSE(FileHelpers::deleteFile("", error));
  EXPECT_EQ(-80, error);

  error = 0;
  // A missing item counts as deleted; on success error is never written, so it stays 0.
  EXPECT_TRUE(FileHelpers::deleteFile(root.Under("missing"), error));
  WriteFile(root.Under("file"), "x");
  EXPECT_TRUE(FileHelpers::deleteFile(root.Under("file"), error));
  EXPECT_FALSE(FileHelpers::fileExists(root.Under("file").c_str()));
  EXPECT_EQ(0, error);

  WriteFile(root.Under("full/inner"), "x");
  // errno is copied out on failure: a non-empty folder gives ENOTEMPTY.
  EXPECT_FALSE(FileHelpers::deleteFile(root.Under("full"), error));
  EXPECT_EQ(ENOTEMPTY, error);
  EXPECT_TRUE(fs::exists(root.Under("full/inner")));
}

TEST(FileOperations, FileHelpersCreateFolderSetsItsModeWithoutFollowingLinks) {
  TempRoot root;
  fs::create_directories(root.Under("target"));
  chmod(root.Under("target").c_str(), 0700);
  fs::create_directory_symlink(root.Under("target"), root.Under("link"));
  // Under a 077 umask, mkdir alone would give 0700, so 0755 shows the requested mode is applied
  // exactly.
  const mode_t old = umask(077);
  FileHelpers::createFolder(root.Under("made"), 0755, false);
  // A link at the path itself is neither replaced nor followed, so the link stays and its target
  // keeps 0700.
  FileHelpers::createFolder(root.Under("link"), 0755, false);
  umask(old);
  EXPECT_EQ(0755u, FileMode(root.Under("made")));
  EXPECT_TRUE(IsLink(root.Under("link")));
  EXPECT_EQ(0700u, FileMode(root.Under("target")));

  // Given to the console user; an existing folder keeps its mode.
  FileHelpers::createFolder(root.Under("owned"), 0755, true);
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  struct stat info {};
  ASSERT_EQ(0, stat(root.Under("owned").c_str(), &info));
  // Ownership is asserted only when a console user is signed in; otherwise the folder's owner is
  // not checked.
  if (KIVOUtils::ConsoleUser::Get(user, uid, gid)) {
    EXPECT_EQ(uid, info.st_uid);
    EXPECT_EQ(gid, info.st_gid);
  }
  // An existing folder is left alone, so its 0700 survives a request for 0755.
  FileHelpers::createFolder(root.Under("target"), 0755, false);
  EXPECT_EQ(0700u, FileMode(root.Under("target")));
}

// Run as root, a folder not given to the console user is the owner's of the
// folder it is made in; a link on the way is not followed.
TEST(FileOperations, FileHelpersCreateFolderGivesTheFolderToItsParentsOwner) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string theirs = root.Under("theirs");
  fs::create_directories(theirs);
  fs::create_directories(root.Under("elsewhere"));
  // The link is put inside theirs before theirs is handed to nobody, so afterwards nobody could
  // have replaced it.
  fs::create_directory_symlink(root.Under("elsewhere"), theirs + "/linked");
  ASSERT_EQ(chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
  // Made as root in nobody's folder, with no console user asked for, the folder goes to nobody
  // with exactly 0750.
  FileHelpers::createFolder(theirs + "/made", 0750, false);
  FileHelpers::createFolder(theirs + "/linked/made", 0750, false);
  struct stat info {};
  ASSERT_EQ(lstat((theirs + "/made").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody.uid);
  EXPECT_EQ(info.st_gid, nobody.gid);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  // The link on the way was not followed, so nothing appeared in the folder it points to.
  EXPECT_FALSE(fs::exists(root.Under("elsewhere/made")));
}

TEST(FileOperations, FileHelpersCreateUUIDStringGivesFreshGuidText) {
  std::string first, second;
  EXPECT_TRUE(FileHelpers::createUUIDString(first));
  EXPECT_TRUE(FileHelpers::createUUIDString(second));
  // Upper-case hex in groups of 8, 4, 4, 4 and 12 digits.
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(first, guid)) << first;
  // Two calls give different text.
  EXPECT_NE(first, second);
}

TEST(FileOperations, DeleteDirectoryRefusesSpecialPaths) {
  TempRoot root;
  UtilityLogCapture log;
  // The home is mapped under the TempRoot using the console user's name, beside the other mapped
  // system folders.
  const std::string home = root.Under("Users/" + KIVOUtils::ConsoleUser::Name());
  for (const char* folder :
       {"Applications", "Library/Application Support", "Users", "tmp", "Volumes", "usr/local"})
    WriteFile(root.Under(folder) + "/keep", "x");
  WriteFile(home + "/keep", "x");
  // A link to the file-system root; deleting it, or a path through it, must be refused like the
  // root itself.
  fs::create_directory_symlink("/", root.Under("slash-link"));

  struct Case {
    const char* name;
    std::string path;
    bool recursive;  // only below the root: a failed guard must not touch the system
  } cases[] = {
      {"/Users", "/Users", false},
      {"slash", "/", false},
      {"/Applications with trailing slash", "/Applications/", false},
      {"/tmp", "/tmp", false},
      {"/Volumes", "/Volumes", false},
      {"/usr/./local", "/usr/./local", false},
      {"link to slash", root.Under("slash-link"), false},
      {"link to slash, trailing slash", root.Under("slash-link") + "/", false},
      {"mapped /Applications", root.Under("Applications"), true},
      {"mapped /Applications with trailing slash", root.Under("Applications") + "/", true},
      {"mapped /Library/Application Support", root.Under("Library/Application Support"), true},
      {"mapped /Users", root.Under("Users"), true},
      {"mapped /usr/local, spelled with ..", root.Under("usr/bin/../local"), true},
      {"mapped /tmp", root.Under("tmp"), true},
      {"mapped /Volumes", root.Under("Volumes"), true},
      {"the root folder", root.path(), true},
      {"the root folder, doubled slashes", root.path() + "//", true},
      {"the console user's home", home, true},
      {"the home, through a linked folder", root.Under("slash-link") + home, true},
  };
  // Each case must be refused and logged with the path exactly as passed, trailing slashes, dots
  // and .. included. The keep files checked afterwards show that nothing under the mapped folders
  // was removed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(c.path, c.recursive, false, nullptr, true));
    EXPECT_TRUE(
        log.Has(kivo::WARN, "Directory to delete: " + c.path + " is a special path, skipping."));
  }
  for (const char* folder :
       {"Applications", "Library/Application Support", "Users", "tmp", "Volumes", "usr/local"})
    EXPECT_TRUE(fs::exists(root.Under(folder) + "/keep")) << folder;
  EXPECT_TRUE(fs::exists(home + "/keep"));
  EXPECT_TRUE(IsLink(root.Under("slash-link")));
  // No case got as far as a successful removal.
  EXPECT_FALSE(log.HasAtAnyLevel("Successfully deleted"));
}

TEST(FileOperations, DeleteDirectoryNonRecursiveOnlyTakesAnEmptyFolder) {
  TempRoot root;
  UtilityLogCapture log;
  // This folder lies below a special name rather than being one, so deleting it is allowed.
  const std::string full = root.Under("Applications/Old.app");
  WriteFile(full + "/file", "x");
  // Without recursion, a folder with entries is refused before any removal, and its file stays.
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(full, false, false, nullptr, true));
  EXPECT_EQ("x", ReadFile(full + "/file"));

  const std::string empty = root.Under("empty");
  fs::create_directories(empty);
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(empty, false, false, nullptr, true));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(
      log.Has(kivo::INFO, "Successfully deleted directory from path: " + empty + ". Recursive: 0"));

  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(full, true, false, nullptr, true));
  EXPECT_FALSE(fs::exists(full));
  EXPECT_TRUE(
      log.Has(kivo::INFO, "Successfully deleted directory from path: " + full + ". Recursive: 1"));
}

TEST(FileOperations, DeleteDirectoryRemovesALinkNotItsTarget) {
  TempRoot root;
  UtilityLogCapture log;
  WriteFile(root.Under("target/file"), "x");
  fs::create_directory_symlink(root.Under("target"), root.Under("link"));
  // The overload with a list ignores the list and behaves like the plain one.
  std::vector<std::string> unused;
  EXPECT_TRUE(
      FileUtils::DeleteDirectoryAtPath(root.Under("link"), unused, true, false, nullptr, false));
  EXPECT_FALSE(FileUtils::PathExists(root.Under("link")));
  EXPECT_EQ("x", ReadFile(root.Under("target/file")));
  EXPECT_FALSE(log.HasAtAnyLevel("Successfully deleted")) << "logSuccess was off";

  // A missing path fails its lstat, so the failure is logged as a WARN rather than treated as
  // done.
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(root.Under("missing"), true, false, nullptr, true));
  EXPECT_TRUE(log.Has(kivo::WARN, "Failed to remove file. Error: "));
  // An empty path is refused before any other check.
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath("", true, false, nullptr, true));
}

TEST(FileOperations, RenamePathToPath) {
  TempRoot root;
  UtilityLogCapture log;
  WriteFile(root.Under("from"), "x");
  EXPECT_TRUE(FileUtils::RenamePathToPath(root.Under("from"), root.Under("to")));
  EXPECT_EQ("x", ReadFile(root.Under("to")));
  // from was already moved, so rename fails with errno 2, logged with its strerror text.
  EXPECT_FALSE(FileUtils::RenamePathToPath(root.Under("from"), root.Under("again")));
  EXPECT_TRUE(log.Has(kivo::ERROR,
                      "Failed to rename Error code (2:No such file or directory) "
                      "the directory from " +
                          root.Under("from") + " to " + root.Under("again") + "."));
}

TEST(FileOperations, CopyFileOverwritesOnlyWhenAsked) {
  TempRoot root;
  UtilityLogCapture log;
  const std::string source = root.Under("source.txt");
  // The destination's missing parents are made before the copy.
  const std::string destination = root.Under("made/on/the/way/copy.txt");
  WriteFile(source, "new");
  chmod(source.c_str(), 0640);
  EXPECT_TRUE(FileUtils::CopyFileFromSourceToDestination(source, destination, false));
  EXPECT_EQ("new", ReadFile(destination));
  // The copy keeps the source's 0640 rather than taking a default mode.
  EXPECT_EQ(0640u, FileMode(destination));

  // Without overwrite, an existing destination makes the copy fail and keeps the old text. With
  // overwrite, the old file is deleted first.
  struct Case {
    const char* name;
    bool overwrite;
    bool ok;
    std::string after;
  } cases[] = {
      {"no overwrite", false, false, "old"},
      {"overwrite", true, true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(destination, "old");
    EXPECT_EQ(c.ok, FileUtils::CopyFileFromSourceToDestination(source, destination, c.overwrite));
    EXPECT_EQ(c.after, ReadFile(destination));
  }
  // This error line comes from the no-overwrite case.
  EXPECT_TRUE(log.Has(kivo::ERROR, "Error Failed to copy src file '" + source + "' to dst file '" +
                                       destination + "'."));

  const std::string folderInTheWay = root.Under("in-the-way");
  WriteFile(folderInTheWay + "/inner", "x");
  // A non-empty folder at the destination cannot be deleted as a single item, so the copy stops
  // before copying anything.
  EXPECT_FALSE(FileUtils::CopyFileFromSourceToDestination(source, folderInTheWay, true));
  EXPECT_TRUE(log.Has(kivo::ERROR, "Unable to delete destination file '" + folderInTheWay + "'."));
  // A missing source skips the deletion, and the copy itself then fails.
  EXPECT_FALSE(
      FileUtils::CopyFileFromSourceToDestination(root.Under("missing"), root.Under("x"), true));
}

TEST(FileOperations, CopyFileCopiesAFolderTreeKeepingLinks) {
  TempRoot root;
  MakeTree(root.Under("tree"));
  // The source is a folder, so the overwrite deletion is skipped and the whole tree is copied.
  EXPECT_TRUE(
      FileUtils::CopyFileFromSourceToDestination(root.Under("tree"), root.Under("copy"), true));
  ExpectTreeCopied(root.Under("copy"));
}

TEST(FolderCopy, RefusesToCopyAFolderIntoItself) {
  TempRoot root;
  WriteFile(root.Under("tree/a"), "x");
  std::string error;
  // The destination lies inside the source, so the copy is refused with a message saying so.
  EXPECT_FALSE(FolderCopy::CopyItem(root.Under("tree"), root.Under("tree/inner"), error));
  EXPECT_NE(std::string::npos, error.find("into itself")) << error;
  // tree/x does not exist, yet the .. still puts the destination inside tree, and this is refused
  // too.
  EXPECT_FALSE(FolderCopy::CopyTree(root.Under("tree"), root.Under("tree/x/../inner"), error));
  EXPECT_FALSE(fs::exists(root.Under("tree/inner")));
}

TEST(FolderCopy, CopyTreeMergesWithoutFollowingLinksInTheWay) {
  TempRoot root;
  MakeTree(root.Under("tree"));
  const std::string destination = root.Under("deep/destination");
  // extra is not in the source and must survive the merge; bin/tool must be overwritten.
  WriteFile(destination + "/extra", "kept");
  WriteFile(destination + "/bin/tool", "old");
  WriteFile(root.Under("outside"), "outside");
  // A link at a.txt, the place of a source file, must be replaced rather than written through.
  fs::create_symlink(root.Under("outside"), destination + "/a.txt");
  std::string error;
  EXPECT_TRUE(FolderCopy::CopyTree(root.Under("tree"), destination, error)) << error;
  ExpectTreeCopied(destination);
  EXPECT_EQ("kept", ReadFile(destination + "/extra"));
  EXPECT_EQ("outside", ReadFile(root.Under("outside"))) << "a link in the way is replaced";

  fs::create_directories(root.Under("linked-target"));
  // A folder link where the source has a folder makes the merge fail, with the link's path named
  // in the error. Nothing is written into linked-target.
  fs::create_directory_symlink(root.Under("linked-target"), destination + "/private2");
  fs::create_directories(root.Under("tree/private2"));
  WriteFile(root.Under("tree/private2/x"), "x");
  EXPECT_FALSE(FolderCopy::CopyTree(root.Under("tree"), destination, error));
  EXPECT_NE(std::string::npos, error.find(destination + "/private2")) << error;
  EXPECT_FALSE(fs::exists(root.Under("linked-target/x")));
}

// A tree that cannot be copied whole: a named pipe sits among its files.
void MakeTreeWithPipe(const std::string& top) {
  MakeTree(top);
  WriteFile(top + "/bin/z-after", "z");
  // A named pipe cannot be copied as a file, so any copy of this tree fails. The ASSERT ends only
  // this helper.
  ASSERT_EQ(0, mkfifo((top + "/bin/pipe").c_str(), 0600));
}

TEST(FolderCopy, FailedCopyLeavesNothingHalfCopied) {
  TempRoot root;
  MakeTreeWithPipe(root.Under("tree"));
  WriteFile(root.Under("merged/extra"), "kept");
  WriteFile(root.Under("merged/bin/old"), "old");
  struct Case {
    const char* name;
    bool tree;  // CopyTree, else CopyItem
    std::string destination;
    std::string parent;  // what must hold exactly `left` afterwards
    std::vector<std::string> left;
  };
  // left lists exactly what must remain in parent, so neither a partial destination nor a
  // temporary folder may be left behind.
  const Case cases[] = {
      {"item", false, root.Under("copy"), root.path(), {"merged", "tmp", "tree"}},
      {"tree with new parents",
       true,
       root.Under("made/with/parents"),
       root.path(),
       {"merged", "tmp", "tree"}},
      {"tree merged into a folder",
       true,
       root.Under("merged"),
       root.Under("merged"),
       {"bin", "extra"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(c.tree ? FolderCopy::CopyTree(root.Under("tree"), c.destination, error)
                        : FolderCopy::CopyItem(root.Under("tree"), c.destination, error));
    // The error names the item that stopped the copy.
    EXPECT_NE(std::string::npos, error.find("bin/pipe")) << error;
    EXPECT_EQ(c.left, FolderNames(c.parent));
  }
  // Nothing from tree/bin reached the merged bin, and extra is kept.
  EXPECT_EQ(std::vector<std::string>{"old"}, FolderNames(root.Under("merged/bin")));
  EXPECT_EQ("kept", ReadFile(root.Under("merged/extra")));
}

// The id of a process that has ended and been reaped.
pid_t EndedPid() {
  // The child exits at once. _exit skips stdio flushing and destructors, so the child writes none
  // of the parent's buffered output.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Reaping means the pid no longer names any process, not even a zombie.
  waitpid(child, &status, 0);
  return child;
}

// What a killed copy left in a folder goes with the next copy that writes
// there; what a copy still running (this process) works on stays.
TEST(FolderCopy, NextCopyRemovesWhatAKilledCopyLeft) {
  TempRoot root;
  MakeTree(root.Under("tree"));
  WriteFile(root.Under("merged/extra"), "kept");
  const std::string guid = "-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // The folder names differ only in the pid: one belongs to a process that has ended, the other to
  // this running process.
  const std::string stale = ".qv-copy-" + std::to_string(EndedPid()) + guid;
  const std::string live = ".qv-copy-" + std::to_string(getpid()) + guid;
  struct Case {
    const char* name;
    bool tree;
    std::string destination;
    std::string folder;  // where the killed copy left its items
  };
  const Case cases[] = {
      {"item beside its place", false, root.Under("copy"), root.path()},
      {"tree beside its place", true, root.Under("new/copy"), root.Under("new")},
      {"tree merged into a folder", true, root.Under("merged"), root.Under("merged")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeds each folder afresh with a killed copy's leftovers and a running copy's work before
    // each copy.
    WriteFile(c.folder + "/" + stale + "/half/file", "half");
    WriteFile(c.folder + "/" + live + "/file", "live");
    std::string error;
    EXPECT_TRUE(c.tree ? FolderCopy::CopyTree(root.Under("tree"), c.destination, error)
                       : FolderCopy::CopyItem(root.Under("tree"), c.destination, error))
        << error;
    ExpectTreeCopied(c.destination);
    // The ended process's folder was removed by this copy, while this process's own folder was
    // kept.
    EXPECT_FALSE(fs::exists(c.folder + "/" + stale));
    EXPECT_EQ(ReadFile(c.folder + "/" + live + "/file"), "live");
  }
}

class UtilCopyFolder : public ::testing::Test {
 protected:
  // bridge_ is declared after logger_, so the bridge is pointed at a logger that already exists.
  // bridge_ is also destroyed first, clearing the bridge before logger_ goes away.
  UtilCopyFolder() : bridge_(&logger_) {}

  // Only lines logged through the bridge appear here, which means only the folder copy's failed
  // attempts.
  std::vector<testing_support::RecordingLogger::Line> Failures() const { return logger_.Lines(); }

  TempRoot root_;
  testing_support::RecordingLogger logger_;

 private:
  ScopedBridgeLogger bridge_;
};

TEST_F(UtilCopyFolder, CopiesAndReplacesANonEmptyDestination) {
  MakeTree(root_.Under("tree"));
  std::string source = root_.Under("tree");
  std::string destination = root_.Under("copy");
  EXPECT_TRUE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
  ExpectTreeCopied(destination);

  WriteFile(destination + "/stale", "old");
  // The existing destination is deleted before copying, so the stale file goes and the tree is
  // copied fresh.
  EXPECT_TRUE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
  EXPECT_FALSE(fs::exists(destination + "/stale"));
  ExpectTreeCopied(destination);
  // Both copies succeeded at their first attempt, so nothing was logged.
  EXPECT_TRUE(Failures().empty());
}

TEST_F(UtilCopyFolder, KeepExistingRefusesAnExistingDestination) {
  WriteFile(root_.Under("tree/a"), "new");
  WriteFile(root_.Under("copy/a"), "old");
  std::string source = root_.Under("tree");
  std::string destination = root_.Under("copy");
  // With keepExisting, an existing destination folder ends the call at once, with no copy and no
  // log line.
  EXPECT_FALSE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, true));
  EXPECT_EQ("old", ReadFile(root_.Under("copy/a")));
}

TEST_F(UtilCopyFolder, FailsAfterFourAttemptsAndLogsEach) {
  WriteFile(root_.Under("tree/a"), "x");
  WriteFile(root_.Under("parent-is-a-file"), "x");
  std::string source = root_.Under("tree");
  std::string destination = root_.Under("parent-is-a-file/copy");
  // Every attempt fails because the destination's parent is a regular file.
  EXPECT_FALSE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
  const auto lines = Failures();
  ASSERT_EQ(4u, lines.size());
  for (const auto& line : lines) {
    EXPECT_EQ(kivo::ERROR, line.level);
    EXPECT_EQ("Action", line.text);
    EXPECT_EQ(0u, line.message.find("Failed to copy assests from:" + source + " to:" + destination +
                                    " with error:"))
        << line.message;
    // 11 is the length of with error:, so the message must carry some error text after it.
    EXPECT_GT(line.message.size(), line.message.find("with error:") + 11) << "error text given";
  }
}

TEST_F(UtilCopyFolder, FailedAttemptsLeaveNoPartialCopy) {
  MakeTreeWithPipe(root_.Under("tree"));
  std::string source = root_.Under("tree");
  std::string destination = root_.Under("copy");
  EXPECT_FALSE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
  EXPECT_EQ(4u, Failures().size());
  // After all four failures the root holds only what the test made: no copy and no temporary
  // folder.
  EXPECT_EQ((std::vector<std::string>{"tmp", "tree"}), FolderNames(root_.path()));
}

TEST_F(UtilCopyFolder, NeverClearsASpecialDestination) {
  WriteFile(root_.Under("tree/a"), "x");
  WriteFile(root_.Under("Applications/keep"), "x");
  std::string source = root_.Under("tree");
  std::string destination = root_.Under("Applications");
  // Clearing the existing destination is refused because its path is special, and the copy does
  // not merge into it. So the keep file stays, and a never arrives.
  EXPECT_FALSE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
  EXPECT_EQ("x", ReadFile(root_.Under("Applications/keep")));
  EXPECT_FALSE(fs::exists(root_.Under("Applications/a")));
}

TEST_F(UtilCopyFolder, SourceMustBeAFolder) {
  WriteFile(root_.Under("file"), "x");
  std::string destination = root_.Under("copy");
  for (std::string source : {root_.Under("file"), root_.Under("missing")}) {
    SCOPED_TRACE(source);
    // A file or missing source is refused before any attempt, so nothing is made or logged.
    EXPECT_FALSE(FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false));
    EXPECT_FALSE(fs::exists(destination));
  }
  EXPECT_TRUE(Failures().empty());
}

TEST(LoggerBridge, OneInstanceHoldingTheLoggerSet) {
  LoggerBridge* bridge = LoggerBridge::GetInstance();
  // Each call returns the same bridge, which starts with no logger.
  EXPECT_EQ(bridge, LoggerBridge::GetInstance());
  EXPECT_EQ(nullptr, bridge->getLoggerPtr());
  testing_support::RecordingLogger logger;
  {
    ScopedBridgeLogger set(&logger);
    EXPECT_EQ(&logger, bridge->getLoggerPtr());
  }
  EXPECT_EQ(nullptr, bridge->getLoggerPtr());
}

TEST(DittoTool, CopiesATreeKeepingModesAndLinks) {
  TempRoot root;
  root.InstallMacOSTools();
  MakeTree(root.Under("tree"));
  const std::string destination = root.Under("made/with/parents");
  // The same arguments are reused, so the second run copies onto an existing destination.
  const std::vector<std::string> arguments = {"--noqtn", root.Under("tree"), destination};
  ToolRun run = RunTool("/usr/bin/ditto", arguments);
  EXPECT_EQ(0, run.status) << run.output;
  ExpectTreeCopied(destination);

  WriteFile(root.Under("tree/a2.txt"), "more");
  WriteFile(destination + "/extra", "kept");
  run = RunTool("/usr/bin/ditto", arguments);
  EXPECT_EQ(0, run.status) << run.output;
  // The second run merges: the new source file arrives, and extra is kept.
  EXPECT_EQ("more", ReadFile(destination + "/a2.txt"));
  EXPECT_EQ("kept", ReadFile(destination + "/extra"));
}

TEST(DittoTool, BadUseAndFailuresExitNonZeroWithAMessage) {
  TempRoot root;
  root.InstallMacOSTools();
  WriteFile(root.Under("tree/a"), "x");
  WriteFile(root.Under("file"), "x");
  MakeTreeWithPipe(root.Under("piped"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"no operands", {"--noqtn"}},
      {"one operand", {root.Under("tree")}},
      {"three operands", {root.Under("tree"), root.Under("a"), root.Under("b")}},
      {"unknown option", {"--rsrc", root.Under("tree"), root.Under("b")}},
      {"missing source", {"--noqtn", root.Under("missing"), root.Under("b")}},
      {"destination below a file", {"--noqtn", root.Under("tree"), root.Under("file/b")}},
      {"into itself", {"--noqtn", root.Under("tree"), root.Under("tree/b")}},
      {"source holding a pipe", {"--noqtn", root.Under("piped"), root.Under("b/c")}},
  };
  // Each case must exit non-zero with output beginning with the tool's name and a colon.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool("/usr/bin/ditto", c.arguments);
    EXPECT_NE(0, run.status);
    EXPECT_EQ(0u, run.output.find("ditto: ")) << run.output;
  }
  // No case created b, not even the pipe case, whose destination b/c needed a new parent.
  EXPECT_FALSE(fs::exists(root.Under("b")));
  EXPECT_FALSE(fs::exists(root.Under("tree/b")));
}

}  // namespace
