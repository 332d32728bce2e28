/*
 * Tests staging names in three parts. Parse must accept only the prefix, a decimal pid with no
 * sign or leading zero, a dash and an upper-case GUID. Beside must give a distinct name in the
 * destination's folder that carries this pid. RemoveStale must remove only items of ended makers
 * that the effective user owns, in a folder that only this user may write, without following
 * links. Cases that need root, to make items owned by user nobody or to run as that user, skip
 * outside CI.
 */
#include "foundation/utils/StagingName.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

constexpr char kPrefix[] = ".qv-test-";
constexpr char kGuid[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// The id of a process that has ended and been reaped.
pid_t EndedPid() {
  // The child exits at once.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Reaping the child frees its id, so kill(pid, 0) reports no such process unless a later process
  // takes the id again.
  waitpid(child, &status, 0);
  return child;
}

// The fixed GUID is upper-case hexadecimal, so every name made here parses.
std::string NameOf(pid_t pid) { return kPrefix + std::to_string(pid) + "-" + kGuid; }

TEST(StagingNameTest, ParsesOnlyTheExactShapeItMakes) {
  struct Case {
    const char* name;
    std::string text;
    pid_t maker;  // 0: not a staging name
  };
  const std::string prefix = kPrefix;
  // Traced through Parse: "no pid" fails because the GUID's leading "0" is refused as a leading
  // zero, and even without that check from_chars would stop at 'F', not at a dash. "99999999999"
  // overflows pid_t, so from_chars reports an error.
  const Case cases[] = {
      {"made", prefix + "4242-" + kGuid, 4242},
      {"other prefix", std::string(".qv-other-4242-") + kGuid, 0},
      {"no pid (older names)", prefix + kGuid, 0},
      {"leading zero", prefix + "04242-" + kGuid, 0},
      {"negative pid", prefix + "-4242-" + kGuid, 0},
      {"pid zero", prefix + "0-" + kGuid, 0},
      {"pid past its type", prefix + "99999999999-" + kGuid, 0},
      {"lower-case GUID", prefix + "4242-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 0},
      {"short GUID", prefix + "4242-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F", 0},
      {"GUID in braces", prefix + "4242-{" + kGuid + "}", 0},
      {"something after", prefix + "4242-" + kGuid + ".old", 0},
      {"prefix alone", prefix, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t maker = 0;
    EXPECT_EQ(StagingName::Parse(c.text, kPrefix, maker), c.maker != 0);
    // Parse writes `maker` only when it accepts a name, so a rejected name leaves 0.
    EXPECT_EQ(maker, c.maker);
  }
}

TEST(StagingNameTest, BesideNamesAFreshItemOfThisProcessInTheSameFolder) {
  const std::string first = StagingName::Beside("/a/b/Quorvane.app", kPrefix);
  const std::string second = StagingName::Beside("/a/b/Quorvane.app", kPrefix);
  // Each call takes a fresh GUID, so two names from the same process still differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), "/a/b");
  pid_t maker = 0;
  ASSERT_TRUE(StagingName::Parse(fs::path(first).filename().string(), kPrefix, maker));
  EXPECT_EQ(maker, getpid());
}

// What a killed run left goes, whatever modes and links it holds; what a
// live run works on, what others own, and what is not a staging item stay.
TEST(StagingNameTest, RemovesOnlyStaleItemsOfItsOwnMaking) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "owners other than ours need root";
  testing_support::LocalUser nobody;
  if (!testing_support::FindLocalUser("nobody", nobody)) SKIP_OUTSIDE_CI() << "needs user nobody";
  TempRoot root;
  const std::string folder = root.Under("folder");
  fs::create_directories(folder);
  // Only the owner may write the folder, which RemoveStale requires before it looks inside.
  chmod(folder.c_str(), 0755);
  testing_support::WriteFile(root.Under("precious/file"), "kept");
  // The same ended pid is reused at the other-prefix folder, so only the prefix keeps that folder.
  const pid_t ended = EndedPid();
  const std::string stale = folder + "/" + NameOf(ended);
  // A killed copy: a read-only folder, one we cannot even read, and a link
  // out of the staging folder.
  testing_support::WriteFile(stale + "/read-only/file", "x");
  testing_support::WriteFile(stale + "/unreadable/file", "x");
  // The link must go as a link; the file it points to is checked to be intact at the end.
  fs::create_symlink(root.Under("precious"), stale + "/link-out");
  chmod((stale + "/read-only").c_str(), 0500);
  chmod((stale + "/unreadable").c_str(), 0);
  const std::string staleFile = folder + "/" + kPrefix + std::to_string(EndedPid()) + "-" +
                                "00000000-0000-0000-0000-000000000000";
  testing_support::WriteFile(staleFile, "half");
  const std::string staleLink = folder + "/" + kPrefix + std::to_string(EndedPid()) + "-" +
                                "11111111-1111-1111-1111-111111111111";
  // The item itself is a link: fstatat without following sees a link and unlinks it rather than
  // the folder behind it.
  fs::create_symlink(root.Under("precious"), staleLink);
  const std::string ours = folder + "/" + NameOf(getpid());
  fs::create_directory(ours);
  const std::string othersStale = folder + "/" + kPrefix + std::to_string(EndedPid()) + "-" +
                                  "22222222-2222-2222-2222-222222222222";
  fs::create_directory(othersStale);
  // A stale name owned by nobody is skipped, because its owner is not the effective user.
  ASSERT_EQ(chown(othersStale.c_str(), nobody.uid, nobody.gid), 0);
  // A name with no pid, which Parse rejects.
  const std::string older = folder + "/" + kPrefix + kGuid;
  fs::create_directory(older);
  const std::string otherPrefix = folder + "/.qv-other-" + std::to_string(ended) + "-" + kGuid;
  fs::create_directory(otherPrefix);

  // Three items go: the stale folder, the stale file and the stale link.
  EXPECT_EQ(StagingName::RemoveStale(folder, kPrefix), 3);

  for (const std::string& gone : {stale, staleFile, staleLink}) {
    SCOPED_TRACE(gone);
    // symlink_status, so that a dangling link still counts as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  }
  for (const std::string& kept : {ours, othersStale, older, otherPrefix}) {
    SCOPED_TRACE(kept);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(kept)));
  }
  EXPECT_EQ(testing_support::ReadFile(root.Under("precious/file")), "kept");
}

// Without root a folder that denies its owner reading still goes: its mode
// is changed through a descriptor of its own first.
TEST(StagingNameTest, UnprivilegedOwnerRemovesItsUnreadableStaleFolders) {
  testing_support::LocalUser nobody;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root to become nobody";
  TempRoot root;
  // Lets nobody pass through the temporary root to reach the folder.
  chmod(root.path().c_str(), 0755);
  const std::string folder = root.Under("folder");
  fs::create_directory(folder);
  // The folder must belong to the user running RemoveStale, or nothing in it is touched.
  ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
  const std::string stale = folder + "/" + NameOf(EndedPid());
  // RunAs answers with the lambda's value; 100 marks a failed setup so it cannot be mistaken for a
  // count.
  const int removed = testing_support::RunAs(nobody, [&] {
    // Mode 0 on "locked" denies its owner listing it, so OpenFolder gets EACCES and has to chmod
    // it to 0700 through an O_PATH descriptor before emptying "inner".
    if (mkdir(stale.c_str(), 0700) != 0 || mkdir((stale + "/locked").c_str(), 0700) != 0 ||
        mkdir((stale + "/locked/inner").c_str(), 0700) != 0 ||
        chmod((stale + "/locked").c_str(), 0) != 0)
      return 100;
    return StagingName::RemoveStale(folder, kPrefix);
  });
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(fs::exists(stale));
}

// A folder others may write could hold anything under a staging name, even
// a folder of ours renamed in; one reached through a link is not looked at.
TEST(StagingNameTest, LeavesFoldersThatAreNotOursAloneToWrite) {
  TempRoot root;
  struct Case {
    const char* name;
    mode_t mode;
    bool throughLink;
  };
  // Group or world write fails RemoveStale's mode check, and the sticky bit does not change that.
  // A link is refused because opening with O_NOFOLLOW fails on it.
  const Case cases[] = {
      {"written by all", 0777, false},
      {"written by the group", 0775, false},
      {"sticky and written by all", 01777, false},
      {"reached through a link", 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode goes into the name so that each case gets a folder of its own.
    const std::string folder = root.Under(std::string("folder-") + std::to_string(c.mode));
    fs::create_directories(folder);
    chmod(folder.c_str(), c.mode);
    const std::string stale = folder + "/" + NameOf(EndedPid());
    fs::create_directory(stale);
    std::string swept = folder;
    if (c.throughLink) {
      swept = folder + ".link";
      fs::create_symlink(folder, swept);
    }
    EXPECT_EQ(StagingName::RemoveStale(swept, kPrefix), 0);
    EXPECT_TRUE(fs::is_directory(stale));
  }
  // A folder that cannot be opened yields 0.
  EXPECT_EQ(StagingName::RemoveStale(root.Under("missing"), kPrefix), 0);
}

}  // namespace
}  // namespace KIVOUtils
