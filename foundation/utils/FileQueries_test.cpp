/*
 * Tests the path queries through FileUtils, which inherits FileQueries, plus
 * FileHelpers::fileExists. Each test makes a TempRoot, fills it with Items or WriteFile, and runs
 * a table of cases. SCOPED_TRACE names the failing case. Every path is absolute under the root,
 * except in the relative-path test, which moves the working folder with ScopedWorkingFolder. Case
 * sensitivity comes from facts written with WriteFacts.
 */
#include "foundation/utils/FileQueries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::TempRoot;
using testing_support::WriteFacts;
using testing_support::WriteFile;

// The working folder is `path` while alive.
class ScopedWorkingFolder {
 public:
  // Saves the current folder before leaving it, so the destructor can return there;
  // fs::current_path throws when `path` cannot be entered.
  explicit ScopedWorkingFolder(const std::string& path) : old_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedWorkingFolder() {
    // The error_code overload keeps the destructor from throwing; if the old folder has gone, the
    // process stays where it is.
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }

 private:
  fs::path old_;
};

// A folder, a file, a link to each, and a dangling link below the root.
struct Items {
  // No call makes `folder` itself; the cases that expect it to exist rely on WriteFile making the
  // file's parent. `dangling` points at "nowhere" and `missing` is never made, and neither ever
  // exists.
  explicit Items(const TempRoot& root)
      : folder(root.Under("folder")),
        file(root.Under("folder/file.txt")),
        folderLink(root.Under("folder-link")),
        fileLink(root.Under("file-link")),
        dangling(root.Under("dangling")),
        missing(root.Under("missing")) {
    WriteFile(file, "12345");
    fs::create_directory_symlink(folder, folderLink);
    fs::create_symlink(file, fileLink);
    fs::create_symlink(root.Under("nowhere"), dangling);
  }
  std::string folder, file, folderLink, fileLink, dangling, missing;
};

TEST(FileQueries, PathExistsSeesAnythingAndFoldersThroughLinks) {
  TempRoot root;
  const Items items(root);
  struct Case {
    const char* name;
    std::string path;
    bool exists;
    bool isDirectory;
  } cases[] = {
      {"folder", items.folder, true, true},
      {"file", items.file, true, false},
      {"link to folder", items.folderLink, true, true},
      {"link to file", items.fileLink, true, false},
      {"dangling link", items.dangling, true, false},
      {"missing", items.missing, false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.exists, FileUtils::PathExists(c.path));
    // Starts at the opposite of the expected answer, so an overload that never writes isDirectory
    // fails. For "missing" it starts true and must come back false, so the value is written even
    // when nothing is there.
    bool isDirectory = !c.isDirectory;
    EXPECT_EQ(c.exists, FileUtils::PathExists(c.path, isDirectory));
    EXPECT_EQ(c.isDirectory, isDirectory);
    // The dangling link counts as existing here too, so the final link is not followed.
    EXPECT_EQ(c.exists, FileHelpers::fileExists(c.path.c_str()));
  }
  EXPECT_FALSE(FileHelpers::fileExists(nullptr));
}

TEST(FileQueries, GetFileSizeSetsZeroFirst) {
  TempRoot root;
  const Items items(root);
  // The 99 sentinel shows that a failed call resets size to 0 rather than leaving it as it was.
  unsigned long long size = 99;
  EXPECT_TRUE(FileUtils::GetFileSize(items.file, size));
  EXPECT_EQ(5u, size);
  size = 99;
  EXPECT_FALSE(FileUtils::GetFileSize(items.missing, size));
  EXPECT_EQ(0u, size);
}

TEST(FileQueries, CheckFileTypeFindsLinksAtThePathAndAbove) {
  TempRoot root;
  const Items items(root);
  struct Case {
    const char* name;
    std::string path;
    bool checkParents;
    int expected;
  } cases[] = {
      {"plain file", items.file, true, 0},
      {"link itself", items.fileLink, false, 1},
      {"link itself, parents too", items.fileLink, true, 1},
      {"dangling link", items.dangling, false, 1},
      {"under a linked folder", items.folderLink + "/file.txt", true, 2},
      {"under a linked folder, parents unchecked", items.folderLink + "/file.txt", false, 0},
      {"missing below a linked folder", items.folderLink + "/a/b/c", true, 2},
      {"missing", items.missing + "/x", true, 0},
      {"slash", "/", true, 0},
  };
  // Missing components under a linked folder still give 2, so the check walks up past parts that
  // do not exist. Without checkParents, a link above the path is not seen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FileUtils::CheckFileType(c.path, c.checkParents));
  }
}

TEST(FileQueries, CheckFileTypeOfRelativePathsStopsAtDot) {
  TempRoot root;
  const Items items(root);
  // Relative paths are read against the temp root. "." and "../x" give 0, so the upward walk stops
  // at "." and never looks beyond the working folder.
  ScopedWorkingFolder inRoot(root.path());
  struct Case {
    const char* name;
    std::string path;
    int expected;
  } cases[] = {
      {"missing", "no/such/thing", 0},
      {"plain", "folder/file.txt", 0},
      {"through a link", "folder-link/file.txt", 2},
      {"link itself", "file-link", 1},
      {"dot", ".", 0},
      {"dot dot", "../x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FileUtils::CheckFileType(c.path, true));
  }
}

TEST(FileQueries, GetExistentParentDirectoryWalksUpToWhatExists) {
  TempRoot root;
  const Items items(root);
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  } cases[] = {
      {"existing folder", items.folder, items.folder},
      {"existing file", items.file, items.file},
      {"dangling link exists", items.dangling, items.dangling},
      {"missing levels", items.folder + "/a/b/c", items.folder},
      {"missing below a file", items.file + "/a", items.file},
      {"relative and missing", "no-such-folder-here/x", "."},
      {"empty", "", "."},
  };
  // An existing path comes back unchanged, even a file or a dangling link. Otherwise the nearest
  // existing ancestor comes back: a file stops the walk ("missing below a file"), and a relative
  // or empty path ends at ".".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FileUtils::GetExistentParentDirectory(c.path));
  }
}

TEST(FileQueries, GetVolumePathWalksUpMissingPartsAndSeesAttachedImages) {
  TempRoot root;
  const Items items(root);
  // A folder at Volumes/Disk under the temp root counts as an attached image, as the image cases
  // below expect.
  const std::string disk = root.Under("Volumes/Disk");
  fs::create_directories(disk + "/inner");
  std::string rootVolume;
  ASSERT_TRUE(FileUtils::GetVolumePath(root.path(), rootVolume));
  ASSERT_FALSE(rootVolume.empty());
  // rootVolume must be a whole-component prefix of the root. For a volume "/tmp" the root must
  // start with "/tmp/", so a root under "/tmpx" fails. "/" is tested alone, because appending "/"
  // would give "//".
  EXPECT_EQ(0u, root.path().find(rootVolume == "/" ? "/" : rootVolume + "/"));

  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string expected;
  } cases[] = {
      {"slash", "/", true, "/"},
      {"file", items.file, true, rootVolume},
      {"missing levels", items.folder + "/a/b/c", true, rootVolume},
      {"name too long", root.Under(std::string(NAME_MAX + 10, 'n') + "/x"), true, rootVolume},
      {"attached image", disk, true, disk},
      {"inside an attached image", disk + "/inner/missing", true, disk},
      {"the volumes folder itself", root.Under("Volumes"), true, rootVolume},
      {"below a file", items.file + "/x", false, "unchanged"},
      {"relative", "folder", false, "unchanged"},
      {"empty", "", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "unchanged" sentinel shows that failing calls leave `volume` alone, unlike GetFileSize.
    // A component longer than NAME_MAX still walks up to rootVolume.
    std::string volume = "unchanged";
    EXPECT_EQ(c.ok, FileUtils::GetVolumePath(c.path, volume));
    EXPECT_EQ(c.expected, volume);
  }
}

TEST(FileQueries, IsVolumeRootComparesTheTextExactly) {
  TempRoot root;
  const std::string disk = root.Under("Volumes/Disk");
  fs::create_directories(disk);
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  } cases[] = {
      {"slash", "/", true},
      {"attached image", disk, true},
      {"attached image with trailing slash", disk + "/", false},
      {"folder inside it", disk + "/x", false},
      {"the root folder", root.path(), false},
  };
  // Only the exact text matches: the image path with a trailing slash is not a volume root.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FileUtils::IsVolumeRoot(c.path));
  }
}

TEST(FileQueries, CaseSensitivityComesFromTheFacts) {
  TempRoot root;
  const std::string disk = root.Under("Volumes/Disk");
  fs::create_directories(disk);
  // Starts true, so the false read proves the value was written.
  bool caseSensitive = true;
  EXPECT_TRUE(FileUtils::isDriveCaseSensitive(root.path(), caseSensitive));
  EXPECT_FALSE(caseSensitive) << "case-insensitive by default";

  // The facts key "/Volumes/Disk" applies to the image folder under the temp root, while the root
  // keeps the case-insensitive default.
  WriteFacts(root, R"({"volumes": {"/Volumes/Disk": {"caseSensitive": true}}})");
  EXPECT_TRUE(FileUtils::isDriveCaseSensitive(disk, caseSensitive));
  EXPECT_TRUE(caseSensitive);
  EXPECT_TRUE(FileUtils::isDriveCaseSensitive(root.path(), caseSensitive));
  EXPECT_FALSE(caseSensitive) << "other volumes keep the default";

  // Reset to true so the failed call can be seen to leave it untouched.
  caseSensitive = true;
  EXPECT_FALSE(FileUtils::isDriveCaseSensitive(root.Under("missing"), caseSensitive));
  EXPECT_TRUE(caseSensitive) << "unchanged when the value cannot be read";
}

// Listing order is not fixed, so results are compared sorted. Taking the vector by value leaves
// the caller's copy as it was.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Matching is case-sensitive (C.PLIST is left out), and a name that is only ".plist" is left out.
// The leading dot of `extension` is optional. A recursive search lists a matching folder
// (App.plist) and also descends into it. It does not follow the linked folder, so e.plist is never
// found.
TEST(FileQueries, GetFilePathsWithExtensionAtPath) {
  TempRoot root;
  const std::string top = root.Under("top");
  WriteFile(top + "/a.plist", "");
  WriteFile(top + "/b.txt", "");
  WriteFile(top + "/C.PLIST", "");
  WriteFile(top + "/.plist", "");
  WriteFile(top + "/sub/c.plist", "");
  WriteFile(top + "/App.plist/Contents/d.plist", "");
  WriteFile(root.Under("elsewhere/e.plist"), "");
  fs::create_directory_symlink(root.Under("elsewhere"), top + "/linked");

  struct Case {
    const char* name;
    std::string extension;
    bool recursive;
    std::vector<std::string> expected;
  } cases[] = {
      {"without dot, flat", "plist", false, {top + "/a.plist"}},
      {"with dot, flat", ".plist", false, {top + "/a.plist"}},
      {"recursive, bundle folders included",
       "plist",
       true,
       {top + "/App.plist", top + "/App.plist/Contents/d.plist", top + "/a.plist",
        top + "/sub/c.plist"}},
      {"with dot, recursive",
       ".plist",
       true,
       {top + "/App.plist", top + "/App.plist/Contents/d.plist", top + "/a.plist",
        top + "/sub/c.plist"}},
      {"nothing matches", "xml", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    EXPECT_TRUE(FileUtils::GetFilePathsWithExtensionAtPath(top, c.extension, paths, c.recursive));
    EXPECT_EQ(c.expected, Sorted(paths));
  }

  // Results are appended to what `paths` already holds. A trailing slash on the folder gives no
  // doubled slash. A missing folder returns true and adds nothing.
  std::vector<std::string> paths = {"kept"};
  EXPECT_TRUE(FileUtils::GetFilePathsWithExtensionAtPath(top + "/", "txt", paths, false));
  EXPECT_EQ((std::vector<std::string>{"kept", top + "/b.txt"}), paths);
  EXPECT_TRUE(
      FileUtils::GetFilePathsWithExtensionAtPath(root.Under("missing"), "txt", paths, true));
  EXPECT_EQ(2u, paths.size());
}

}  // namespace
