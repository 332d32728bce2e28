/*
 * Tests GDEFetchFolder in a TempRoot. Two folders made by one process differ and are private, and
 * Remove deletes a link inside a folder but not its target. RemoveAbandoned removes only folders
 * whose name carries an ended process id and that are real folders this user owns.
 */
#include "download/GDEFetchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/EndedProcess.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

std::string FolderName(pid_t pid) {
  // A fixed GUID is enough: only the prefix and the number before the next dash are parsed.
  return "oqv-fetch-" + std::to_string(pid) + "-{0A1B2C3D-0000-4000-8000-00000000F00D}";
}

// A folder as a killed download leaves it: the part and meta files.
void LeaveDownload(const fs::path& folder) {
  fs::create_directory(folder);
  std::ofstream(folder / "{GUID}.txpdownload") << "part";
  std::ofstream(folder / "{GUID}.txpdownload.txpd") << "meta";
}

TEST(GDEFetchFolderTest, EachDownloadGetsAPrivateFolderThatGoesWithItsFiles) {
  TempRoot root;
  const std::string temporary = root.path() + "/tmp";
  std::string first, second;
  ASSERT_TRUE(GDEFetchFolder::Make(temporary, first));
  ASSERT_TRUE(GDEFetchFolder::Make(temporary, second));
  EXPECT_NE(first, second);
  const std::string named = "oqv-fetch-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(fs::path(first).filename().string().rfind(named, 0), 0u) << first;
  struct stat info {};
  ASSERT_EQ(lstat(first.c_str(), &info), 0);
  // Only the permission bits are compared, with mode 0700 expected for a new folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A link inside goes, not what it points to.
  const fs::path outside = fs::path(root.path()) / "outside";
  std::ofstream(outside) << "kept";
  LeaveDownload(first);
  fs::create_symlink(outside, fs::path(first) / "link");
  GDEFetchFolder::Remove(first);
  // symlink_status so that a folder left as a dangling link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(first)));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(second));
  // mkdir makes no missing parent, so Make fails below a folder that does not exist.
  EXPECT_FALSE(GDEFetchFolder::Make(temporary + "/missing", first));
}

// What a killed run left goes once its process has ended; nothing else in
// the shared temporary folder does.
TEST(GDEFetchFolderTest, FoldersOfEndedProcessesOfThisUserGo) {
  TempRoot root;
  const fs::path temporary = fs::path(root.path()) / "tmp";
  const pid_t ended = testing_support::EndedProcess();
  ASSERT_GT(ended, 0);
  // The victim lies outside the temporary folder, as the target of the link case.
  const fs::path victim = fs::path(root.path()) / "victim";
  LeaveDownload(victim);
  testing_support::LocalUser nobody;
  // Giving a folder to another user needs root and a local account named nobody.
  const bool canChown = geteuid() == 0 && testing_support::FindLocalUser("nobody", nobody);
  struct Case {
    const char* name;
    std::string entry;
    bool removed;
    enum { Folder, LinkToFolder, File, ForeignFolder } kind = Folder;
  };
  // The link, file and foreign-folder rows carry an ended process id, and the x, y and z suffixes
  // only keep their paths apart, so only the type and owner checks can stop them.
  const Case cases[] = {
      {"an ended process's folder", FolderName(ended), true},
      {"a running process's folder", FolderName(getppid()), false},
      {"this process's folder", FolderName(getpid()), false},
      {"no process id", "oqv-fetch-x-{0A1B}", false},
      {"no GUID after the id", "oqv-fetch-" + std::to_string(ended), false},
      {"another name", "fetch-" + std::to_string(ended) + "-{0A1B}", false},
      {"a link to a folder", FolderName(ended) + "x", false, Case::LinkToFolder},
      {"a file", FolderName(ended) + "y", false, Case::File},
      {"another user's folder", FolderName(ended) + "z", false, Case::ForeignFolder},
  };
  for (const Case& c : cases) {
    const fs::path path = temporary / c.entry;
    if (c.kind == Case::Folder) LeaveDownload(path);
    if (c.kind == Case::LinkToFolder) fs::create_directory_symlink(victim, path);
    if (c.kind == Case::File) std::ofstream(path) << "file";
    if (c.kind == Case::ForeignFolder) {
      LeaveDownload(path);
      if (canChown) {
        ASSERT_EQ(lchown(path.c_str(), nobody.uid, nobody.gid), 0);
      }
    }
  }
  GDEFetchFolder::RemoveAbandoned(temporary.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without chown the foreign row is a folder of this user and would be removed, so it is not
    // checked.
    if (c.kind == Case::ForeignFolder && !canChown) continue;
    EXPECT_EQ(!fs::exists(fs::symlink_status(temporary / c.entry)), c.removed);
  }
  // The victim's files survive, so the link case was skipped rather than followed.
  EXPECT_TRUE(fs::exists(victim / "{GUID}.txpdownload"));
  if (!canChown)
    SKIP_OUTSIDE_CI() << "the row \"another user's folder\" needs root and the account nobody";
}

}  // namespace
