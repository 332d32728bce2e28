/*
 * Tests the root-only file lock, running only as root (the test is skipped otherwise, outside CI).
 * Contention is checked within one process and across forked children, whose exit codes report
 * whether they took the lock. Other tests check the modes of the file and folder that acquireLock
 * makes or refuses, and one runs as another user. Each test expects the lock for kLock to appear
 * at LockFile below the temporary root.
 */
#include "foundation/utils/RootOnlyLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::RootOnlyLock;

constexpr char kLock[] = "/var/run/test.lock";
// Exit codes a child uses to report its outcome. They are distinct from the -1 that RunInChild
// answers on failure.
constexpr int kTook = 10;
constexpr int kRefused = 20;

// Runs `body` in a forked child; its exit code, or -1.
int RunInChild(const std::function<int()>& body) {
  // The child leaves through _exit, so it runs none of the exit handlers or static destructors of
  // the state it copied.
  const pid_t pid = fork();
  if (pid == -1) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  // A child killed by a signal, or a wait that fails, counts as -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A fresh lock object opens the file anew. flock locks belong to the open file description, so
// this open competes with any other, even one in the same process.
int TryTake() {
  RootOnlyLock other(kLock);
  return other.acquireLock() ? kTook : kRefused;
}

class RootOnlyLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root, whose lock it is";
    // Fixes the temporary root's mode, so the folders the lock makes below it do not depend on how
    // the root was created.
    chmod(root_.path().c_str(), 0755);
  }
  std::string LockFile() const { return root_.Under("var/run/test.lock"); }

  testing_support::TempRoot root_;
};

TEST_F(RootOnlyLockTest, SecondTakerIsRefusedUntilReleaseOrEnd) {
  RootOnlyLock held(kLock);
  ASSERT_TRUE(held.acquireLock());
  // A second call on the holder answers true from its open descriptor without locking again.
  EXPECT_TRUE(held.acquireLock()) << "already held";
  RootOnlyLock sameProcess(kLock);
  // A separate object in the same process opens its own description and is refused at once with
  // EWOULDBLOCK.
  EXPECT_FALSE(sameProcess.acquireLock());
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(RunInChild(TryTake), kRefused);

  held.releaseLock();
  EXPECT_FALSE(held.isHeld());
  EXPECT_EQ(RunInChild(TryTake), kTook);
  // A holder that ends without releasing gives it back.
  EXPECT_EQ(RunInChild([] {
              RootOnlyLock dying(kLock);
              if (!dying.acquireLock()) return kRefused;
              _exit(kTook);
            }),
            kTook);
  EXPECT_TRUE(sameProcess.acquireLock());
}

// Made as root's alone whatever the umask; a file an earlier hand left
// readable is closed to others.
TEST_F(RootOnlyLockTest, FileAndFolderAreRootsAloneWhateverTheUmask) {
  struct Case {
    const char* name;
    bool fileBefore;
  };
  const Case cases[] = {{"made now", false}, {"left readable to all", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.Under("var"));
    if (c.fileBefore) testing_support::WriteFile(LockFile(), "", 0644);
    // With umask 0, any mode requested at creation would pass through unmasked. The checks below
    // therefore show that acquireLock sets 0600 and 0755 itself, and that fchmod narrows a
    // pre-existing 0644 file.
    const mode_t saved = umask(0);
    RootOnlyLock lock(kLock);
    const bool taken = lock.acquireLock();
    // The umask is restored before the ASSERT, so a failure does not leave it at 0 for later
    // tests.
    umask(saved);
    ASSERT_TRUE(taken);
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(stat(LockFile().c_str(), &file), 0);
    ASSERT_EQ(stat(root_.Under("var/run").c_str(), &folder), 0);
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
  }
}

// Where another user could reach the file, or put one of their own, the
// lock is not taken, and nothing there is changed.
TEST_F(RootOnlyLockTest, FileOrFolderAnotherUserCouldChangeIsRefused) {
  testing_support::LocalUser user;
  if (!testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs the account nobody";
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& file)> arrange;
    int error;
  };
  // Each arrange step makes the folder or file something another user could change. Another user's
  // folder, a folder all may write and another user's file give EACCES. A symlink at the file's
  // name gives ELOOP because the open does not follow it.
  const Case cases[] = {
      {"folder of another user",
       [&user](const std::string& folder, const std::string&) {
         ASSERT_EQ(chown(folder.c_str(), user.uid, user.gid), 0);
       },
       EACCES},
      {"folder all may write",
       [](const std::string& folder, const std::string&) { chmod(folder.c_str(), 0777); }, EACCES},
      {"file of another user",
       [&user](const std::string&, const std::string& file) {
         testing_support::WriteFile(file, "", 0600);
         ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
       },
       EACCES},
      {"file a link",
       [](const std::string& folder, const std::string& file) {
         fs::create_symlink(folder + "/elsewhere", file);
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.Under("var"));
    fs::create_directories(root_.Under("var/run"));
    // create_directories honours the umask, so the folder is set to 0755 before the arrange step
    // changes it.
    chmod(root_.Under("var/run").c_str(), 0755);
    c.arrange(root_.Under("var/run"), LockFile());
    RootOnlyLock lock(kLock);
    EXPECT_FALSE(lock.acquireLock());
    EXPECT_EQ(errno, c.error);
    // The link's target must not have been created by following the link.
    EXPECT_FALSE(fs::exists(root_.Under("var/run/elsewhere")));
  }
}

// As an unprivileged user, acquireLock fails with EPERM before making any folder or file, so no
// lock file appears.
TEST_F(RootOnlyLockTest, OnlyRootTakesIt) {
  testing_support::LocalUser user;
  if (!testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs the account nobody";
  EXPECT_EQ(testing_support::RunAs(user,
                                   [] {
                                     RootOnlyLock lock(kLock);
                                     return !lock.acquireLock() && errno == EPERM ? kRefused
                                                                                  : kTook;
                                   }),
            kRefused);
  EXPECT_FALSE(fs::exists(LockFile()));
}

}  // namespace
