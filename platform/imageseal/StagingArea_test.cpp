#include "platform/imageseal/StagingArea.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

// An entry as a process that has ended left it: made in a forked child.
std::string EntryOfAnEndedProcess(const StagingArea& area) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    std::string entry, error;
    const bool made = area.MakeEntry(entry, error);
    if (made) (void)!write(pipeEnds[1], entry.data(), entry.size());
    _exit(made ? 0 : 1);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  const ssize_t length = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  int status = 0;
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
