/*
 * Tests FileUtils::GetDirectoryPath under a temporary root, watching both the path it answers and
 * the folders it leaves on disk. Each served value must answer the root plus its Mac path and
 * create only its base folder's chain, while unserved values answer false and change nothing. The
 * user logs folder is checked for its private modes, for an existing Library and for a Library
 * that is a file. As root, folders in the console user's home must belong to that user and must
 * not be made through planted links. The installer bundle is checked by running a copy of this
 * binary from a bundle layout.
 */
#include "foundation/utils/WellKnownFolders.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

// Passed to posix_spawn, so the child inherits the report variable that ScopedEnv sets in this
// process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::FileMode;
using testing_support::RealUserName;
using testing_support::ScopedConsole;
using testing_support::ScopedEnv;
using testing_support::WriteFile;

constexpr char kBundleReportVariable[] = "QUORVANE_TEST_BUNDLE_REPORT";

// Started as the bundled copy that InstallerBundleIsTheFolderAboveContentsMacOS makes:
// write values 18 and 19 to the file named, and leave before any test runs.
[[maybe_unused]] const bool kBundleReported = [] {
  // This initializer runs when the binary loads, before any test, so a copy spawned with the
  // variable set only reports and exits.
  const char* report = std::getenv(kBundleReportVariable);
  if (report == nullptr) return false;
  std::string bundle, parent;
  std::ofstream out(report);
  // Both lines are written only when both lookups succeed; otherwise the file is left empty and
  // the parent's comparisons fail.
  if (FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE, bundle) &&
      FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE_PARENT, parent))
    out << bundle << "\n" << parent << "\n";
  // The stream is closed by hand because std::_Exit runs no destructors and would drop the
  // buffered lines.
  out.close();
  // The parent expects exit status 0.
  std::_Exit(0);
}();

// "~" at the start of `macPath` is the real user's home, as the tests leave
// no session variable set.
std::string Expand(const std::string& macPath) {
  // For example "~/Library" becomes "/Users/<real user>/Library" and "~" becomes "/Users/<real
  // user>"; an empty string stays empty, which stands for "nothing made".
  if (macPath.empty() || macPath[0] != '~') return macPath;
  return "/Users/" + RealUserName() + macPath.substr(1);
}

// Every entry below `root`, as "/relative/path".
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> entries;
  // Each path is stored relative to the root with a leading slash, so "<root>/Library/Preferences"
  // becomes "/Library/Preferences".
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert("/" + fs::relative(entry.path(), root).string());
  return entries;
}

// "/a", "/a/b", "/a/b/c" for "/a/b/c"; nothing for "".
std::set<std::string> FolderChain(const std::string& macPath) {
  std::set<std::string> chain;
  // The search starts at index 1 to skip the leading slash; for "/Library/Application Support"
  // this yields "/Library" and then the full path.
  for (size_t slash = macPath.find('/', 1); slash != std::string::npos;
       slash = macPath.find('/', slash + 1))
    chain.insert(macPath.substr(0, slash));
  if (!macPath.empty()) chain.insert(macPath);
  return chain;
}

std::set<std::string> Added(const std::set<std::string>& before,
                            const std::set<std::string>& after) {
  std::set<std::string> added;
  // std::set is already sorted, as set_difference needs; only entries new in `after` are kept, and
  // removals are ignored.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  return added;
}

TEST(WellKnownFolders, ServedValuesAnswerTheMappedPathAndMakeTheirBase) {
  struct Case {
    int value;
    std::string macPath;     // "~": the console user's home
    std::string madeFolder;  // the base folder made on disk; "" for none
  };
  const std::string las = "/Library/Application Support";
  const std::string uas = "~/Library/Application Support";
  // The made folder is only the base, never the suffix: value 13 answers "/Users/Shared" but makes
  // only "/Users". Values 9 and 17 make nothing, and value 16 keeps its ".." as plain text. For
  // value 38, "~/Library" expands into the chain "/Users", "/Users/<user>",
  // "/Users/<user>/Library".
  const Case cases[] = {
      {0, "/Applications", "/Applications"},
      {2, las, las},
      {3, las, las},
      {9, "~", ""},
      {10, "~/Documents", "~/Documents"},
      {12, uas, uas},
      {13, "/Users/Shared", "/Users"},
      {15, "/Applications/Utilities", "/Applications"},
      {16, las + "/../LaunchAgents/", las},
      {17, "/tmp", ""},
      {20, las + "/Oravo", las},
      {21, las + "/Oravo", las},
      {22, uas + "/Oravo", uas},
      {23, "/Users/Shared/Oravo", "/Users"},
      {24, las + "/Oravo/KIVO", las},
      {25, uas + "/Oravo/KIVO", uas},
      {26, "/Users/Shared/Oravo/KIVO", "/Users"},
      {27, "/Applications/Utilities/Oravo Application Manager/", "/Applications"},
      {28, las + "/Oravo/KIVO/RZApp", las},
      {29, uas + "/Oravo/KIVO/RZApp", uas},
      {30, las + "/Oravo/OravoApplicationManager/TXPRefs", las},
      {31, las + "/Oravo/ODCRefs", las},
      {32, las + "/Oravo/ODCRefs", las},
      {33, las + "/Oravo/Oravo Zadudov Common", las},
      {34, las + "/Oravo/Oravo Zadudov Common", las},
      {35, "/Applications/Utilities/Oravo Quorvane/", "/Applications"},
      {36, "/Applications/Utilities/Oravo Quorvane/", "/Applications"},
      {37, "/Library/Preferences", "/Library"},
      {38, "~/Library/Preferences", "~/Library"},
      {40, "/Library", "/Library"},
      {41, "~/Library", "~/Library"},
      {42, "~/Zadudov", "~/Zadudov"},
  };
  // With no console user set, "~" stands for the real user, which is what Expand assumes.
  ScopedConsole realUser(nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value));
    // Each case gets a fresh root, so the set of added folders holds only that value's folders.
    testing_support::TempRoot root;
    const std::set<std::string> before = Tree(root.path());
    std::string path;
    ASSERT_TRUE(FileUtils::GetDirectoryPath(static_cast<FileUtils::PathType>(c.value), path));
    EXPECT_EQ(path, root.path() + Expand(c.macPath));
    EXPECT_EQ(Added(before, Tree(root.path())), FolderChain(Expand(c.madeFolder)));
  }
}

TEST(WellKnownFolders, UnservedValuesAnswerFalseAndLeaveThePath) {
  testing_support::TempRoot root;
  const std::set<std::string> before = Tree(root.path());
  // 43 and 100 lie past the table, and the rest are values the table does not serve; no call may
  // create anything under the root.
  for (int value : {1, 4, 5, 6, 7, 8, 11, 14, 43, 100}) {
    SCOPED_TRACE("value " + std::to_string(value));
    std::string path = "untouched";
    EXPECT_FALSE(FileUtils::GetDirectoryPath(static_cast<FileUtils::PathType>(value), path));
    EXPECT_EQ(path, "untouched");
  }
  EXPECT_EQ(Tree(root.path()), before);
}

TEST(WellKnownFolders, TempFolderIsTextOnly) {
  testing_support::TempRoot temp;
  const std::string missingRoot = temp.Under("missing");
  // The root is pointed at a folder that does not exist, so the answer must be plain text and the
  // root must stay missing.
  ScopedEnv root("QUORVANE_ROOT", missingRoot.c_str());
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, path));
  EXPECT_EQ(path, missingRoot + "/tmp");
  EXPECT_FALSE(fs::exists(missingRoot));
}

TEST(WellKnownFolders, UserLogsFolderIsMadePrivate) {
  ScopedConsole realUser(nullptr, nullptr);
  testing_support::TempRoot root;
  const std::string library = root.path() + Expand("~/Library");
  std::string path;
  // Both Library and Logs are made with mode 0700.
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
  EXPECT_EQ(path, library + "/Logs");
  EXPECT_EQ(FileMode(library), 0700u);
  EXPECT_EQ(FileMode(library + "/Logs"), 0700u);
  // Asking again with both folders present is fine.
  EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
}

TEST(WellKnownFolders, UserLogsFolderKeepsAnExistingLibrary) {
  ScopedConsole realUser(nullptr, nullptr);
  testing_support::TempRoot root;
  const std::string library = root.path() + Expand("~/Library");
  fs::create_directories(library);
  ASSERT_EQ(chmod(library.c_str(), 0755), 0);
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
  // An existing Library keeps its 0755 mode; only the newly made Logs folder is private.
  EXPECT_EQ(FileMode(library), 0755u);
  EXPECT_EQ(FileMode(path), 0700u);
}

TEST(WellKnownFolders, UserLogsFolderFailsWhenLibraryIsAFile) {
  ScopedConsole realUser(nullptr, nullptr);
  testing_support::TempRoot root;
  WriteFile(root.path() + Expand("~/Library"), "not a folder");
  std::string path = "untouched";
  // A file where Library should be makes the call fail and leaves the path as it was.
  EXPECT_FALSE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
  EXPECT_EQ(path, "untouched");
}

// Run as root, what is made in the console user's home is that user's, with
// Library and Logs private; a link the user planted there is not followed.
TEST(WellKnownFolders, UserFoldersAreMadeForTheConsoleUserWithoutFollowingTheirLinks) {
  testing_support::LocalUser nobody;
  // Root is needed to create folders owned by another account.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  ScopedConsole console("nobody", nullptr);
  testing_support::TempRoot root;
  const std::string home = root.Under("Users/nobody");
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
  // Together these two calls make the home, Library, Logs and Application Support.
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, path));
  struct Case {
    std::string path;
    mode_t mode;
  };
  const Case cases[] = {{home, 0755},
                        {home + "/Library", 0700},
                        {home + "/Library/Logs", 0700},
                        {home + "/Library/Application Support", 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info {};
    // lstat is used so that a link would be inspected itself rather than its target; the 07777
    // mask keeps only the permission and special bits.
    ASSERT_EQ(lstat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
  }
  EXPECT_EQ(FileMode(root.Under("Users")), 0755u);

  fs::create_directories(root.Under("elsewhere"));
  fs::remove(home + "/Library/Logs");
  // Logs is replaced by a link to a folder elsewhere; asking again must fail without following the
  // link.
  fs::create_directory_symlink(root.Under("elsewhere"), home + "/Library/Logs");
  path = "untouched";
  EXPECT_FALSE(FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, path));
  EXPECT_EQ(path, "untouched");
  fs::remove_all(home + "/Library/Application Support");
  fs::create_directory_symlink(root.Under("elsewhere"), home + "/Library/Application Support");
  // With Application Support swapped for a link, this value still answers true, since only local
  // preferences reports a base it could not make; nothing may appear in the link's target.
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::ORAVO_USER_FOLDER, path));
  EXPECT_TRUE(testing_support::FolderNames(root.Under("elsewhere")).empty());
}

TEST(WellKnownFolders, OnlyLocalPreferencesReportsAMissingBase) {
  testing_support::TempRoot root;
  WriteFile(root.Under("Library"), "not a folder");
  std::string path = "untouched";
  // /Library is a file here, so the preferences base cannot be made and the call reports false.
  EXPECT_FALSE(FileUtils::GetDirectoryPath(FileUtils::LOCAL_PREFERENCES_FOLDER, path));
  EXPECT_EQ(path, "untouched");
  // Other composites still answer their text.
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::ORAVO_LOCAL_FOLDER, path));
  // This base, under the same /Library file, cannot be made either, yet the text is still
  // answered.
  EXPECT_EQ(path, root.Under("Library/Application Support/Oravo"));
}

TEST(WellKnownFolders, InstallerBundleOfABareExecutable) {
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  std::string bundle, parent;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE, bundle));
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE_PARENT, parent));
  // Outside a Contents/MacOS layout the executable stands for its own bundle, and its folder is
  // the parent.
  EXPECT_EQ(bundle, executable.string());
  EXPECT_EQ(parent, executable.parent_path().string());
}

TEST(WellKnownFolders, InstallerBundleIsTheFolderAboveContentsMacOS) {
  // The bundle is found by its layout, not its name: the clean-up copy of the
  // installer runs from "/tmp/<GUID>/Contents/MacOS/Install".
  for (const char* name : {"Install.app", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}) {
    SCOPED_TRACE(name);
    testing_support::TempRoot root;
    // The path is made canonical because /proc/self/exe gives a resolved path, so both sides must
    // compare without any links.
    const std::string top = fs::canonical(root.path()).string();
    const std::string macOS = top + "/" + name + "/Contents/MacOS";
    fs::create_directories(macOS);
    const std::string copy = macOS + "/Install";
    fs::copy_file("/proc/self/exe", copy);
    // The copied binary must be executable by its owner before it can be spawned.
    fs::permissions(copy, fs::perms::owner_all);
    const std::string report = top + "/report.txt";
    ScopedEnv reportTo(kBundleReportVariable, report.c_str());

    std::vector<char*> argv = {const_cast<char*>(copy.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A clean exit with status 0 shows the copy took the reporting branch and wrote its file.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(report);
    std::string bundle, parent;
    std::getline(in, bundle);
    std::getline(in, parent);
    // The bundle is the folder above Contents whatever its name, and the parent is the temporary
    // root.
    EXPECT_EQ(bundle, top + "/" + name);
    EXPECT_EQ(parent, top);
  }
}

}  // namespace
