// The console user copies the maker's signed program into their folder with
// its signature beside it, grows the copy to 40 GiB with a hole that takes
// no room, and runs it over and over, each run asking the privileged helper
// tool for itself. The helper tool read all 40 GiB of each caller to check
// its signature, on the thread that serves everyone: root's own request was
// answered after 45 s, later the larger the copy. Refused unread, the copy
// must take nothing from root's request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "peers/helper-tool/testing/HelperToolFloods.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "testing/BuildSpeed.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/HelperToolPlay.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr off_t kHugeSize = 40LL << 30;
// What the program exits with when the helper tool refuses it as untrusted
// (peers/helper-tool/testing/TestProgram.cpp).
constexpr char kRefusedExit = '3';

// Whether the process `pid` holds `path` open.
bool Holds(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(fd.path(), unreadable) == path) return true;
  }
  return false;
}

}  // namespace

void PlayHugeSignedCaller(HostileRoot& root) {
  const testing_support::HelperToolStopper stopper(root.path());
  ASSERT_TRUE(StartHelperTool(root));
  const std::string installer = RootsInstaller(root);
  const pid_t helper = testing_support::HelperToolPid(root.path());
  const LocalUser& user = root.user();
  const std::string huge = root.Home() + "/Huge.app/Contents/MacOS/Install";
  testing_support::MakeHugeCopy(QUORVANE_HELPER_TEST_PROGRAM, huge, kHugeSize);
  for (const auto& entry : fs::recursive_directory_iterator(root.Home()))
    ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
  // Each run's exit code, as a digit.
  const std::string runs = root.Home() + "/runs";
  const testing_support::RunningAs asking(user, [&] {
    const pid_t run = fork();
    if (run == 0) {
      execl(huge.c_str(), huge.c_str(), "--pipename={0A1B}", "--locale=en_US", "--test=ask",
            nullptr);
      _exit(127);
    }
    int status = 0;
    if (run > 0 && waitpid(run, &status, 0) == run && WIFEXITED(status))
      std::ofstream(runs, std::ios::app) << WEXITSTATUS(status);
  });
  ASSERT_TRUE(asking.started());
  // Root asks once the helper tool took up a run of the copy: it reads it,
  // or has answered it.
  ASSERT_TRUE(WaitUntil([&] { return Holds(helper, huge) || fs::exists(runs); },
                        testing_support::ForThisBuild(std::chrono::seconds(30))))
      << "no run of the copy reached the helper tool";
  EXPECT_TRUE(
      RootServedWithin(root, installer, testing_support::ForThisBuild(std::chrono::seconds(5))))
      << "root's own request waited for the helper tool to read the copy";
  EXPECT_TRUE(WaitUntil([&] { return !testing_support::ReadFile(runs).empty(); },
                        testing_support::ForThisBuild(std::chrono::seconds(5))));
  EXPECT_EQ(testing_support::ReadFile(runs).substr(0, 1), std::string(1, kRefusedExit))
      << "the copy was not refused as the maker's program";
}

}  // namespace hostile
