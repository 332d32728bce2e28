/*
 * Checks the making, removal and clean-up of launch folders on real folders below a temporary
 * root. The clean-up case builds one entry per rule RemoveEarlier applies and ages all but one of
 * them an hour. It then checks that only the earlier launch's own folder goes, and that what a
 * link inside it leads to is untouched.
 */
#include "installer/workflow/DesktopAppLaunchFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/StringUtils.h"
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

// A name of the form Make gives, so RemoveEarlier judges these entries by owner, type and age
// rather than by name.
std::string LaunchName() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return "oqv-launch-" + guid;
}

// Sets the time `path` itself (not a link's target) last changed to
// `secondsAgo` before now.
void MakeOld(const std::string& path, time_t secondsAgo) {
  // Both access and modification times are set; RemoveEarlier compares the modification time.
  const timespec then{time(nullptr) - secondsAgo, 0};
  const timespec times[2] = {then, then};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(DesktopAppLaunchFolder, EachLaunchGetsAFreshFolderOfItsOwn) {
  TempRoot root;
  const std::string temporary = root.Under("tmp");
  std::string first, second;
  ASSERT_TRUE(DesktopAppLaunchFolder::Make(temporary, first));
  ASSERT_TRUE(DesktopAppLaunchFolder::Make(temporary, second));
  EXPECT_NE(first, second);
  for (const std::string& folder : {first, second}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(temporary));
    const std::string name = fs::path(folder).filename().string();
    EXPECT_EQ(name.rfind("oqv-launch-", 0), 0u);
    // 11 is the length of "oqv-launch-".
    EXPECT_TRUE(StringUtils::IsGUIDString(name.substr(11)));
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    // The desktop app, run as the console user, enters it; nobody else writes in it.
    EXPECT_EQ(FileMode(folder), 0755u);
  }
  // Make fails when the parent folder does not exist.
  EXPECT_FALSE(DesktopAppLaunchFolder::Make(root.Under("missing"), first));
}

TEST(DesktopAppLaunchFolder, RemoveTakesTheFolderNeverWhatItsLinksLeadTo) {
  TempRoot root;
  WriteFile(root.Under("outside/kept"), "kept");
  std::string folder;
  ASSERT_TRUE(DesktopAppLaunchFolder::Make(root.Under("tmp"), folder));
  WriteFile(folder + "/productInfo.xml", "<config/>");
  fs::create_directory_symlink(root.Under("outside"), folder + "/linked");
  DesktopAppLaunchFolder::Remove(folder);
  // Uses symlink_status, so even a link left in place would count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(ReadFile(root.Under("outside/kept")), "kept");
}

// A launch removes what this user's earlier launches left, once they are a
// minute old; anything else under such a name stays, and so does whatever a
// link there leads to.
TEST(DesktopAppLaunchFolder, EarlierLaunchesFoldersOfThisUserGo) {
  testing_support::LocalUser nobody;
  // Giving a folder to another user needs root and a second account.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  TempRoot root;
  const std::string temporary = root.Under("tmp");
  // Sticky and open to all, like the shared temporary folder RemoveEarlier works in.
  fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(root.Under("outside/kept"), "kept");
  struct Case {
    const char* name;
    std::string entry;
    bool removed;
  };
  const Case cases[] = {
      {"earlier launch's folder", LaunchName(), true},
      {"launch's folder of a minute ago", LaunchName(), false},
      {"another user's folder", LaunchName(), false},
      {"link to a folder", LaunchName(), false},
      {"file", LaunchName(), false},
      {"folder of another name", "oqv-launch-later", false},
  };
  const std::string& own = cases[0].entry;
  WriteFile(temporary + "/" + own + "/productInfo.xml", "<config/>");
  // A link inside the earlier launch's folder, to check that removal does not follow it.
  fs::create_directory_symlink(root.Under("outside"), temporary + "/" + own + "/linked");
  fs::create_directories(temporary + "/" + cases[1].entry);
  fs::create_directories(temporary + "/" + cases[2].entry);
  ASSERT_EQ(chown((temporary + "/" + cases[2].entry).c_str(), nobody.uid, nobody.gid), 0);
  fs::create_directory_symlink(root.Under("outside"), temporary + "/" + cases[3].entry);
  WriteFile(temporary + "/" + cases[4].entry, "file");
  fs::create_directories(temporary + "/" + cases[5].entry);
  for (const Case& c : cases)
    MakeOld(temporary + "/" + c.entry, std::string(c.name) == cases[1].name ? 50 : 3600);

  DesktopAppLaunchFolder::RemoveEarlier(temporary);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(temporary + "/" + c.entry)), !c.removed);
  }
  // The outside folder keeps exactly its one file, because removing the folder took the link, not
  // its target.
  EXPECT_EQ(FolderNames(root.Under("outside")), std::vector<std::string>{"kept"});
  EXPECT_EQ(ReadFile(root.Under("outside/kept")), "kept");
}

}  // namespace
