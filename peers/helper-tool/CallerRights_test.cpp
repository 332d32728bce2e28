/*
 * Tests that CallerRights limits file access to what the local account nobody may reach. They run
 * only as root, and are skipped outside CI otherwise. Each case puts a file in a folder of root's
 * with its own mode and group. It opens that file under the caller's rights, then again once the
 * object is gone. Another case holds a second thread under those rights while this thread opens a
 * root-only file. A root caller is checked to change nothing.
 */
#include "peers/helper-tool/CallerRights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/ScopedFd.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using platform::ScopedFd;

// Whether this thread may open `path` for reading.
bool Reaches(const std::string& path) {
  return ScopedFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)).valid();
}

// A file in a folder of root's with `mode` and `group`, as each case wants.
class CallerRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user_))
      SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
    // The temporary root is opened to all, so only each case's own folder decides what the caller
    // reaches.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }

  std::string FileIn(const std::string& folder, mode_t mode, gid_t group) const {
    const std::string path = root_.Under(folder);
    fs::create_directories(path);
    // Owner root with the case's group: with mode 0750 the caller may search the folder only when
    // that group is its primary or supplementary one, and group 0 is neither.
    EXPECT_EQ(chown(path.c_str(), 0, group), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    testing_support::WriteFile(path + "/file", "root's");
    // The file itself is readable by all, so the folder's search right alone makes the difference
    // between cases.
    EXPECT_EQ(chmod((path + "/file").c_str(), 0644), 0);
    return path + "/file";
  }

  testing_support::TempRoot root_;
  testing_support::LocalUser user_;
};

TEST_F(CallerRightsTest, TheThreadReachesOnlyWhatTheCallerMay) {
  // A group the caller is in only as a supplementary one.
  constexpr gid_t kTheirOtherGroup = 54321;
  struct Case {
    const char* name;
    std::string file;
    bool reached;
  };
  const Case cases[] = {
      {"a folder open to all", FileIn("open", 0755, 0), true},
      {"root's own folder", FileIn("own", 0700, 0), false},
      {"root's group's folder", FileIn("roots-group", 0750, 0), false},
      {"their group's folder", FileIn("their-group", 0750, user_.gid), true},
      {"their other group's folder", FileIn("other-group", 0750, kTheirOtherGroup), true},
  };
  // Only 54321 is passed as a supplementary group, so the fifth case passes only if the groups
  // given are applied to the thread.
  const CallerRights::User caller{user_.uid, user_.gid, {kTheirOtherGroup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const CallerRights rights(caller);
      ASSERT_TRUE(rights.taken());
      EXPECT_EQ(Reaches(c.file), c.reached);
    }
    // The destructor has run here, so even files in 0700 folders must open again.
    EXPECT_TRUE(Reaches(c.file)) << "root's rights did not come back";
  }
}

TEST_F(CallerRightsTest, OtherThreadsKeepRootsRights) {
  const std::string file = FileIn("own", 0700, 0);
  std::mutex lock;
  std::condition_variable changed;
  bool taken = false, looked = false;
  // The thread keeps its rights alive until this thread has looked, so the look falls while the
  // other thread runs as the caller; wait releases the lock meanwhile.
  std::thread caller([&] {
    const CallerRights rights({user_.uid, user_.gid, {}});
    std::unique_lock<std::mutex> hold(lock);
    taken = rights.taken();
    changed.notify_all();
    changed.wait(hold, [&] { return looked; });
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return taken; });
    // The file lies in a 0700 folder of root's: reaching it proves the other thread's change did
    // not spread to this one.
    EXPECT_TRUE(Reaches(file));
    looked = true;
    changed.notify_all();
  }
  caller.join();
}

TEST_F(CallerRightsTest, RootCallersKeepRootsRights) {
  const std::string file = FileIn("own", 0700, 0);
  // A default User has uid 0, which the constructor counts as taken without touching the thread.
  const CallerRights rights(CallerRights::User{});
  EXPECT_TRUE(rights.taken());
  EXPECT_TRUE(Reaches(file));
}

}  // namespace
