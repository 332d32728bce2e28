/*
 * Tests PrivateFolder against the real file system below a fresh TempRoot: the folder's place,
 * name, mode and owner; that removing it takes everything inside without following links; that a
 * Make clears the folders of killed processes but keeps held folders and lookalikes; that a base
 * others may change is refused; and that moving an object moves its folder. Each test gets its own
 * root_ and base_ from the fixture.
 */
#include "platform/posix/PrivateFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The names below `folder`, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  // Directory order is unspecified, so the names are sorted to let tests compare whole lists.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  testing_support::TempRoot root_;
  const std::string base_ = root_.Under("tmp");
};

TEST_F(PrivateFolderTest, OnlyItsUserEntersItAndItGoesWithEverythingInIt) {
  const std::string outside = root_.Under("outside/kept");
  testing_support::WriteFile(outside, "not the folder's");
  std::string path;
  {
    // Whatever the umask, the mode is set.
    const mode_t previous = umask(0);
    // Made while the umask is 0, so a mode of exactly 0700 below shows that Make sets the mode
    // itself rather than relying on the umask.
    PrivateFolder folder(base_);
    std::string error;
    const bool made = folder.Make(error);
    // The umask is restored before the ASSERT, which returns early on failure and would otherwise
    // leave it at 0 for later tests.
    umask(previous);
    ASSERT_TRUE(made) << error;
    path = folder.path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(base_));
    // rfind from position 0 returns 0 only when the name starts with kPrefix.
    EXPECT_EQ(fs::path(path).filename().string().rfind(PrivateFolder::kPrefix, 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masking with 07777 keeps the set-id and sticky bits too, so the mode must be exactly 0700
    // with none of them.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    testing_support::WriteFile(path + "/inner/file", "copied");
    // One link to a file outside and one to a folder outside; removal must delete the links, not
    // what they point to.
    fs::create_symlink(outside, path + "/inner/link");
    fs::create_symlink(fs::path(outside).parent_path(), path + "/folder-link");
  }
  // The folder went when the object left the scope above.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(testing_support::ReadFile(outside), "not the folder's") << "a link was followed";
}

// A folder whose process was killed is removed by the next one made below
// the same base; one still held, and what is not ours by name or kind, stay.
TEST_F(PrivateFolderTest, LeftoversOfEndedProcessesAreRemovedOthersStay) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The child makes a folder and is then killed, so no destructor runs and its folder stays
  // behind, unlocked.
  const pid_t killed = fork();
  if (killed == 0) {
    PrivateFolder folder(base_);
    std::string error;
    if (folder.Make(error)) {
      testing_support::WriteFile(folder.path() + "/file", "left behind");
      (void)write(report[1], "made", 4);
    }
    raise(SIGKILL);
  }
  // With the parent's copy of the write end closed, read returns 0 at the child's death if it
  // never reported, instead of blocking.
  close(report[1]);
  char said[4] = {};
  const bool childMade = read(report[0], said, sizeof said) == 4;
  close(report[0]);
  // Reaped before the base is checked, so the child has surely ended.
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  ASSERT_TRUE(childMade);
  ASSERT_EQ(Entries(base_).size(), 1u) << "the killed process's folder is left";

  PrivateFolder held(base_);
  std::string error;
  ASSERT_TRUE(held.Make(error)) << error;
  // Making held removed the killed process's folder: only held's own folder is left.
  EXPECT_EQ(Entries(base_), std::vector<std::string>{fs::path(held.path()).filename().string()});

  const std::string lookalike = base_ + "/" + PrivateFolder::kPrefix + "link";
  fs::create_symlink(root_.Under("elsewhere"), lookalike);
  testing_support::WriteFile(root_.Under("elsewhere/file"), "kept");
  const std::string plainFile = base_ + "/" + PrivateFolder::kPrefix + "file";
  testing_support::WriteFile(plainFile, "kept");
  PrivateFolder next(base_);
  ASSERT_TRUE(next.Make(error)) << error;
  // held still holds its lock, so next's Make must leave it.
  EXPECT_TRUE(fs::exists(held.path())) << "a folder still held was removed";
  EXPECT_TRUE(fs::is_symlink(lookalike));
  EXPECT_EQ(testing_support::ReadFile(root_.Under("elsewhere/file")), "kept");
  EXPECT_EQ(testing_support::ReadFile(plainFile), "kept");
}

TEST_F(PrivateFolderTest, ABaseOthersMayChangeIsRefused) {
  ASSERT_EQ(chmod(base_.c_str(), 0777), 0);
  PrivateFolder folder(base_);
  std::string error;
  EXPECT_FALSE(folder.Make(error));
  EXPECT_FALSE(folder.made());
  EXPECT_NE(error.find(base_), std::string::npos) << error;
  EXPECT_TRUE(Entries(base_).empty());
  // Sticky, as /tmp is: the folder is ours, so nobody else may touch it.
  ASSERT_EQ(chmod(base_.c_str(), 01777), 0);
  // The same object may Make again after a failed Make.
  EXPECT_TRUE(folder.Make(error)) << error;
}

TEST_F(PrivateFolderTest, AFolderMovesWithItsObject) {
  PrivateFolder first(base_), second(base_);
  std::string error;
  ASSERT_TRUE(first.Make(error) && second.Make(error)) << error;
  const std::string firstPath = first.path(), secondPath = second.path();
  second = std::move(first);
  // Move assignment removed the folder second held before taking first's.
  EXPECT_FALSE(fs::exists(secondPath)) << "the folder assigned over stays";
  EXPECT_EQ(second.path(), firstPath);
  EXPECT_TRUE(fs::exists(firstPath));
  PrivateFolder moved(std::move(second));
  EXPECT_EQ(moved.path(), firstPath);
  moved.Remove();
  EXPECT_FALSE(fs::exists(firstPath));
}

}  // namespace
}  // namespace platform
