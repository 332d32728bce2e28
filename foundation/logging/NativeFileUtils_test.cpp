/*
 * Tests the file helpers against a TempRoot, under which paths mapped by RootPath and the Logger's
 * files are expected to land. Tests that change ownership need the super-user and skip outside CI
 * when it is missing. Failures are checked by reading the log file in a separate process, because
 * the process-wide Logger keeps the folders it was first set up with.
 */
#include "foundation/logging/NativeFileUtils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/logging/LogSupport.h"
#include "foundation/logging/Logger.h"
#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/ConsoleUser.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // Truncates, so rewriting a path replaces its content. Parents are made first, so a nested path
  // can be written in one call.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string EffectiveUserName() {
  // The expected name mirrors the fallback in the code under test: the decimal uid is used when
  // there is no passwd entry.
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

TEST(NativeFileUtils, RemoveFileSpecDropsTheLastComponent) {
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string expected;
  } cases[] = {
      {"file", "/a/b/c.txt", true, "/a/b"},
      {"trailing slash", "/a/b/", true, "/a"},
      {"top folder", "/a", true, "/"},
      {"slash", "/", true, "/"},
      {"relative name", "a", true, ""},
      {"doubled slashes", "a//b", true, "a"},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    EXPECT_EQ(c.ok, utilRemoveFileSpec(path));
    EXPECT_EQ(c.expected, path);
  }
}

TEST(NativeFileUtils, FileExistsOnlyForNonFolders) {
  TempRoot root;
  Write(root.Under("folder/file"), "x");
  // The link checks that links are followed: it reports true because its target is a file.
  fs::create_symlink(root.Under("folder/file"), root.Under("link"));
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  } cases[] = {
      {"file", root.Under("folder/file"), true},
      {"link to a file", root.Under("link"), true},
      {"folder", root.Under("folder"), false},
      {"missing", root.Under("missing"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, utilFileExitsAtPath(c.path));
  }
}

TEST(NativeFileUtils, VolumePathNeedsAnAbsolutePath) {
  TempRoot root;
  std::string volume;
  EXPECT_TRUE(util_getVolumePath(root.Under("missing/deeper"), volume));
  EXPECT_FALSE(volume.empty());
  volume = "kept";
  // A relative path has no volume; the "kept" value shows the out-parameter is left untouched on
  // failure.
  EXPECT_FALSE(util_getVolumePath("relative/path", volume));
  EXPECT_EQ("kept", volume);
}

TEST(NativeFileUtils, CreateDirectoryPathMakesParents) {
  TempRoot root;
  std::string path = root.Under("a/b/c");
  EXPECT_TRUE(utilCreateDirectoryPath(path, false));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(utilCreateDirectoryPath(path, false)) << "an existing folder is fine";

  Write(root.Under("file"), "x");
  std::string underFile = root.Under("file/sub");
  // Making a folder below a regular file must fail, and so must asking for the file's own path.
  EXPECT_FALSE(utilCreateDirectoryPath(underFile, false));
  std::string file = root.Under("file");
  EXPECT_FALSE(utilCreateDirectoryPath(file, false)) << "a file is not a folder";
  EXPECT_FALSE(utilCreateDirectoryPathWithAttributes(nullptr, 0, 0, 0755));
}

TEST(NativeFileUtils, CreateDirectoryPathWithOwnerSetsMadeFoldersAndTheTarget) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "giving folders another owner needs the super-user";
  TempRoot root;
  const std::string existing = root.Under("existing");
  fs::create_directories(existing);
  // The existing parent is made 0755 so the later check shows it was neither re-owned nor given
  // the new mode.
  chmod(existing.c_str(), 0755);
  const std::string target = existing + "/x/y";
  EXPECT_TRUE(utilCreateDirectoryPathWithAttributes(target.c_str(), 1234, 5678, 0750));
  // Both the made intermediate folder and the target must carry the given owner, group and exact
  // mode 0750.
  for (const std::string& made : {existing + "/x", target}) {
    SCOPED_TRACE(made);
    struct stat info {};
    ASSERT_EQ(0, stat(made.c_str(), &info));
    EXPECT_EQ(1234u, info.st_uid);
    EXPECT_EQ(5678u, info.st_gid);
    EXPECT_EQ(0750u, info.st_mode & 07777);
  }
  struct stat info {};
  ASSERT_EQ(0, stat(existing.c_str(), &info));
  EXPECT_EQ(0u, info.st_uid) << "an existing parent is left alone";

  // The existing target is first loosened to 0700, so the second call must restore 0750 as well as
  // set the new owner.
  chmod(target.c_str(), 0700);
  EXPECT_TRUE(utilCreateDirectoryPathWithAttributes(target.c_str(), 4321, 8765, 0750));
  ASSERT_EQ(0, stat(target.c_str(), &info));
  EXPECT_EQ(4321u, info.st_uid) << "an existing target is set too";
  EXPECT_EQ(0750u, info.st_mode & 07777);
}

TEST(NativeFileUtils, DeleteFileIfExistsLeavesFolders) {
  TempRoot root;
  Write(root.Under("file"), "x");
  Write(root.Under("folder/inner"), "x");
  Write(root.Under("target"), "t");
  fs::create_symlink(root.Under("target"), root.Under("link"));
  // A missing path counts as success, since nothing is there afterwards.
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(root.Under("missing"), false));
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(root.Under("file"), false));
  EXPECT_FALSE(fs::exists(root.Under("file")));
  // A folder is left untouched but still reported as success.
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(root.Under("folder"), false));
  EXPECT_TRUE(fs::exists(root.Under("folder/inner")));
  // Only the link is removed; the target's content must survive.
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(root.Under("link"), false));
  EXPECT_FALSE(fs::is_symlink(root.Under("link")));
  EXPECT_EQ("t", Read(root.Under("target")));
}

// In a folder of another user, run as root: a new folder is that user's, and
// a link the user planted among the folders is followed neither to make nor
// to delete.
TEST(NativeFileUtils, FoldersAreTheOwnersAndTheirLinksLeadNowhere) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string home = root.Under("home");
  fs::create_directories(home);
  Write(root.Under("elsewhere/opm.db"), "kept");
  // The link sits inside a folder that is then handed to nobody, so it stands for a link planted
  // by that user.
  fs::create_directory_symlink(root.Under("elsewhere"), home + "/linked");
  ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);

  std::string made = home + "/made/sub";
  // Run as root with no owner given, the new folders must belong to the owner of the folder they
  // are made in.
  EXPECT_TRUE(utilCreateDirectoryPath(made, false));
  struct stat info {};
  ASSERT_EQ(0, lstat(made.c_str(), &info));
  EXPECT_EQ(nobody.uid, info.st_uid);
  EXPECT_EQ(nobody.gid, info.st_gid);
  std::string throughLink = home + "/linked/made";
  EXPECT_FALSE(utilCreateDirectoryPath(throughLink, false));
  // Opening the folder path through the link fails with ELOOP, so the delete reports false and the
  // target file keeps its content.
  EXPECT_FALSE(utilDeleteFileIfExitsAtPath(home + "/linked/opm.db", false));
  EXPECT_EQ("kept", Read(root.Under("elsewhere/opm.db")));
  EXPECT_FALSE(fs::exists(root.Under("elsewhere/made")));
}

TEST(NativeFileUtils, CopyFolderRunsTheDittoTool) {
  TempRoot root;
  Write(root.Under("tree/sub/file"), "x");
  // A relative link, used to check that the copy keeps links as links.
  fs::create_symlink("sub/file", root.Under("tree/link"));
  // Before the tools are installed, the mapped tool path is missing, so nothing is run and no copy
  // appears.
  EXPECT_FALSE(utilCopySrcFolderToDstFolder(root.Under("tree"), root.Under("copy"), false, false))
      << "no tool below the root";
  EXPECT_FALSE(fs::exists(root.Under("copy")));

  root.InstallMacOSTools();
  EXPECT_TRUE(utilCopySrcFolderToDstFolder(root.Under("tree"), root.Under("copy"), false, false));
  EXPECT_EQ("x", Read(root.Under("copy/sub/file")));
  EXPECT_EQ("sub/file", fs::read_symlink(root.Under("copy/link")).string());

  EXPECT_FALSE(
      utilCopySrcFolderToDstFolder(root.Under("tree/sub/file"), root.Under("copy2"), false, false))
      << "the source must be a folder";
  EXPECT_FALSE(
      utilCopySrcFolderToDstFolder(root.Under("tree"), root.Under("copy/sub/file/x"), false, false))
      << "the tool fails";
}

TEST(NativeFileUtils, UserFoldersStayBelowTheRoot) {
  TempRoot root;
  testing_support::ScopedConsole noSession(nullptr, nullptr);
  std::string path;
  EXPECT_TRUE(util_getUserFolderPath(path));
  EXPECT_EQ(root.Under("Users/" + EffectiveUserName()), path);
  EXPECT_TRUE(fs::is_directory(path));

  EXPECT_TRUE(utilGetUserFolderPath(path));
  // utilGetUserFolderPath resolves the name as the console user, so its answer follows
  // ConsoleUser::Name rather than the effective user.
  EXPECT_EQ(root.Under("Users/" + KIVOUtils::ConsoleUser::Name()), path);

  EXPECT_TRUE(utilGetUserAppDataFolder(path));
  EXPECT_EQ(root.Under("Users/" + EffectiveUserName() + "/Library/Application Support"), path);
  EXPECT_TRUE(fs::is_directory(path));

  EXPECT_TRUE(utilGetOCFPath(path));
  EXPECT_EQ(root.Under("Library/Application Support/Oravo"), path);
}

TEST(NativeFileUtils, UserAppDataFolderFailsWhenItCannotBeMade) {
  TempRoot root;
  // A file named Library stands where a folder must be made, so the lookup fails and `path` keeps
  // "kept".
  Write(root.Under("Users/" + EffectiveUserName() + "/Library"), "a file in the way");
  std::string path = "kept";
  EXPECT_FALSE(utilGetUserAppDataFolder(path));
  EXPECT_EQ("kept", path);
}

// True when RZApp.log holds a line at `level` whose message is `message`.
bool Logged(const std::string& level, const std::string& message) {
  std::string logs;
  if (!kivo::getTempPath(logs)) return false;
  // Each log line is split into fields; only lines with exactly 11 fields are matched, with the
  // level at index 1, the component at 5 and the message at 10.
  for (const std::string& line : testing_support::readLines(logs + "/Quorvane/OQV/RZApp.log")) {
    const std::vector<std::string> fields = testing_support::fieldsOf(line);
    if (fields.size() == 11 && fields[1] == level && fields[5] == "Native-Utils" &&
        fields[10] == message)
      return true;
  }
  return false;
}

// True when the failures were logged. The process-wide Logger keeps the
// folders of the root it was made under, so this runs in a fresh process.
bool FailuresAreLogged() {
  TempRoot root;
  // The level is raised before logging so that the ERROR and WARN lines are written to the file.
  Logger::getInstance()->setLogLevel(6, nullptr, nullptr);
  std::string out;
  bool ok = !util_getVolumePath("relative", out) &&
            Logged("[ERROR]", "Error in getting ... util_getVolumePath");
  // A file where Application Support should be makes utilGetUserAppDataFolder fail with ENOTDIR in
  // its log line.
  Write(root.Under("Users/" + EffectiveUserName() + "/Library/Application Support"), "a file");
  ok = !utilGetUserAppDataFolder(out) &&
       Logged("[WARN]",
              "Failed in finding location information  in utilGetUserAppDataFolder error:" +
                  std::to_string(ENOTDIR)) &&
       ok;
  return ok;
}

TEST(NativeFileUtilsDeathTest, FailuresAreLoggedWithTheNativeUtilsTag) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under the threadsafe style the child re-runs the test from the start. _Exit skips destructors,
  // so only the exit code carries the result back.
  EXPECT_EXIT(std::_Exit(FailuresAreLogged() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
