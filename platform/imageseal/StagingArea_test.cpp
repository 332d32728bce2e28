#include "platform/imageseal/StagingArea.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A program copied into `folder` and run from there until the object goes.
class ProgramRunningFrom {
 public:
  explicit ProgramRunningFrom(const std::string& folder) : program_(folder + "/sleep") {
    fs::copy_file("/bin/sleep", program_);
    pid_ = fork();
    if (pid_ == 0) {
      execl(program_.c_str(), "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the exec is done the child still runs the test's program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ignored_) != program_ &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ProgramRunningFrom() { End(); }
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  std::string program_;
  pid_t pid_ = 0;
  std::error_code ignored_;
};

// An entry as a process that has ended left it: made in a forked child, for
// `user` when given. With `unreaped`, the child is left for the caller to
// reap, its id there.
std::string EntryOfAnEndedProcess(const StagingArea& area, std::optional<uid_t> user = {},
                                  pid_t* unreaped = nullptr) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    std::string entry, error;
    const bool made = user ? area.MakeEntryFor(*user, entry, error) : area.MakeEntry(entry, error);
    if (made) (void)!write(pipeEnds[1], entry.data(), entry.size());
    _exit(made ? 0 : 1);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  const ssize_t length = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  int status = 0;
  if (unreaped != nullptr)
    *unreaped = child;
  else
    waitpid(child, &status, 0);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

class StagingAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) SKIP_OUTSIDE_CI() << "the area is root's";
    chmod(root_.path().c_str(), 0755);
  }

  std::string Folder() const { return root_.Under(StagingArea::kLocation + 1); }

  testing_support::TempRoot root_;
  StagingArea area_{Folder()};
};

TEST_F(StagingAreaTest, EachEntryIsNewEmptyAndRootsAlone) {
  umask(0);
  std::string first, second, error;
  ASSERT_TRUE(area_.MakeEntry(first, error)) << error;
  ASSERT_TRUE(area_.MakeEntry(second, error)) << error;
  umask(022);
  EXPECT_NE(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), Folder());
  EXPECT_EQ(fs::path(first).filename().string().rfind(std::to_string(getpid()) + "-", 0), 0u);
  EXPECT_TRUE(fs::is_empty(first));
  EXPECT_EQ(testing_support::FileMode(first), 0700u);
  EXPECT_EQ(testing_support::FileMode(Folder()), 0700u);
  EXPECT_EQ(testing_support::FileMode(fs::path(Folder()).parent_path()), 0755u);
  EXPECT_TRUE(StagingArea::MadeByThisProcess(first));
  std::string held;
  ASSERT_TRUE(area_.Holds(first + "/image/Install.app", held));
  EXPECT_EQ(held, first);
  EXPECT_FALSE(area_.Holds(Folder() + "/planted/Install.app", held));
  EXPECT_FALSE(area_.Holds(root_.Under("elsewhere"), held));
}

TEST_F(StagingAreaTest, WhatEndedRunsLeftGoesUnlessAProgramStillRunsFromIt) {
  const std::string ended = EntryOfAnEndedProcess(area_);
  const std::string stillUsed = EntryOfAnEndedProcess(area_);
  ASSERT_FALSE(ended.empty());
  ASSERT_FALSE(stillUsed.empty());
  EXPECT_FALSE(StagingArea::MadeByThisProcess(ended));
  testing_support::WriteFile(ended + "/image/Install.app/Contents/MacOS/Install", "program");
  ProgramRunningFrom running(stillUsed);
  std::string ours, error;
  ASSERT_TRUE(area_.MakeEntry(ours, error)) << error;
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(stillUsed));
  running.End();
  std::string another;
  ASSERT_TRUE(area_.MakeEntry(another, error)) << error;
  EXPECT_FALSE(fs::exists(stillUsed));
  EXPECT_TRUE(fs::exists(ours));
}

// A maker killed where nobody reaps it at once (its parent gone, and a
// process 1 that takes its time) has ended all the same.
TEST_F(StagingAreaTest, AMakerNotYetReapedHasEnded) {
  pid_t maker = 0;
  const std::string ended = EntryOfAnEndedProcess(area_, 1001, &maker);
  ASSERT_FALSE(ended.empty());
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(maker), &info, WEXITED | WNOWAIT), 0);
  area_.RemoveLeftovers();
  EXPECT_FALSE(fs::exists(ended));
  int status = 0;
  waitpid(maker, &status, 0);
}

TEST_F(StagingAreaTest, ReleaseRemovesAnEntryNoProgramRunsFrom) {
  std::string entry, error;
  ASSERT_TRUE(area_.MakeEntry(entry, error)) << error;
  {
    ProgramRunningFrom running(entry);
    area_.Release(entry);
    EXPECT_TRUE(fs::exists(entry));
  }
  area_.Release(entry);
  EXPECT_FALSE(fs::exists(entry));
  // Nothing outside the area is ever removed.
  testing_support::WriteFile(root_.Under("kept/file"), "kept");
  area_.Release(root_.Under("kept"));
  area_.Release(Folder() + "/../../kept");
  EXPECT_TRUE(fs::exists(root_.Under("kept/file")));
}

// Each copy made for a user holds a whole image on a disk every user shares.
TEST_F(StagingAreaTest, OneEntryAtATimePerUserAndAFewInAll) {
  std::string first, entry, error;
  ASSERT_TRUE(area_.MakeEntryFor(1001, first, error)) << error;
  EXPECT_NE(fs::path(first).filename().string().find("-1001"), std::string::npos) << first;
  EXPECT_FALSE(area_.MakeEntryFor(1001, entry, error));
  EXPECT_NE(error.find("still in use"), std::string::npos) << error;
  area_.Release(first);
  ASSERT_TRUE(area_.MakeEntryFor(1001, first, error)) << error;
  // Root's own runs are bound by neither.
  std::string own;
  ASSERT_TRUE(area_.MakeEntry(own, error)) << error;
  for (uid_t user = 1002; user < 1001 + StagingArea::kMostEntries - 1; ++user)
    ASSERT_TRUE(area_.MakeEntryFor(user, entry, error)) << user << ": " << error;
  EXPECT_EQ(testing_support::FolderNames(Folder()).size(), StagingArea::kMostEntries);
  EXPECT_FALSE(area_.MakeEntryFor(2000, entry, error));
  EXPECT_NE(error.find("the most"), std::string::npos) << error;
  EXPECT_TRUE(area_.MakeEntry(entry, error)) << error;
  area_.Release(entry);
  area_.Release(own);
  ASSERT_TRUE(area_.MakeEntryFor(2000, entry, error)) << error;
}

// A user's copy that an ended maker left still counts for its user while a
// program runs from it, and goes once none does.
TEST_F(StagingAreaTest, AUsersEntryLeftInUseCountsForThemUntilItGoes) {
  const std::string left = EntryOfAnEndedProcess(area_, 1001);
  ASSERT_FALSE(left.empty());
  std::string entry, error;
  {
    ProgramRunningFrom running(left);
    EXPECT_FALSE(area_.MakeEntryFor(1001, entry, error));
    EXPECT_TRUE(fs::exists(left));
  }
  ASSERT_TRUE(area_.MakeEntryFor(1001, entry, error)) << error;
  EXPECT_FALSE(fs::exists(left));
}

// The helper tool, which makes the entries, runs on long after a copy's
// program ended: what it released while a program still ran from it goes
// once none does.
TEST_F(StagingAreaTest, AnEntryReleasedInUseGoesOnceNothingRunsFromIt) {
  std::string entry, kept, error;
  ASSERT_TRUE(area_.MakeEntryFor(1001, entry, error)) << error;
  ASSERT_TRUE(area_.MakeEntry(kept, error)) << error;
  ProgramRunningFrom running(entry);
  area_.Release(entry);
  area_.RemoveLeftovers();
  EXPECT_TRUE(fs::exists(entry));
  running.End();
  area_.RemoveLeftovers();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(kept)) << "an entry still held went";
}

// As the helper tool starts: what ended makers left goes, and nothing is
// made or removed where another user could have put it.
TEST_F(StagingAreaTest, RemovingLeftoversMakesNothing) {
  area_.RemoveLeftovers();
  EXPECT_FALSE(fs::exists(fs::path(Folder()).parent_path()));
  const std::string ended = EntryOfAnEndedProcess(area_, 1001);
  ASSERT_FALSE(ended.empty());
  testing_support::LocalUser user;
  if (!testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs the account nobody";
  ASSERT_EQ(chown(Folder().c_str(), user.uid, user.gid), 0);
  area_.RemoveLeftovers();
  EXPECT_TRUE(fs::exists(ended));
  ASSERT_EQ(chown(Folder().c_str(), 0, 0), 0);
  area_.RemoveLeftovers();
  EXPECT_FALSE(fs::exists(ended));
}

TEST_F(StagingAreaTest, AnAreaAnotherUserCouldChangeIsRefused) {
  testing_support::LocalUser user;
  if (!testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs the account nobody";
  const std::string oravo = fs::path(Folder()).parent_path().string();
  std::string entry, error;
  ASSERT_TRUE(area_.MakeEntry(entry, error)) << error;
  ASSERT_EQ(chown(oravo.c_str(), user.uid, user.gid), 0);
  EXPECT_FALSE(area_.MakeEntry(entry, error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  ASSERT_EQ(chown(oravo.c_str(), 0, 0), 0);
  fs::remove_all(Folder());
  fs::create_directory_symlink(root_.Under("elsewhere"), Folder());
  fs::create_directory(root_.Under("elsewhere"));
  EXPECT_FALSE(area_.MakeEntry(entry, error));
  EXPECT_TRUE(fs::is_empty(root_.Under("elsewhere")));
}

}  // namespace
}  // namespace platform
