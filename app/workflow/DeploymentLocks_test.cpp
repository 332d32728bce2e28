/*
 * Checks DeploymentLocks against real semaphore-backed locks keyed under a temporary root.
 * HeldLocks takes whichever locks another installer would hold. Each test then asks a
 * DeploymentLocks to acquire or release, and compares its answer, its log and the locks as seen
 * from outside. The outside view, through the static IsLocked queries, tells a lock truly given
 * back apart from a handle merely dropped. One test forks a child so that the bootstrapper lock is
 * held by a second process, and another races two threads through releaseLocks.
 */
#include "app/workflow/DeploymentLocks.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/NativeLock.h"
#include "foundation/utils/SystemLevelMutex.h"
#include "testing/TempRoot.h"

namespace {

using KIVOUtils::LOCK_IN_TEMP_FOLDER;
using KIVOUtils::NativeLock;
using KIVOUtils::SystemLevelMutex;
using testing_support::ComponentLogCapture;

// Every test keys its locks by its own root's tmp folder, and removes the
// semaphore sets those keys made.
class DeploymentLocksTest : public ::testing::Test {
 protected:
  ~DeploymentLocksTest() override {
    for (int32_t id : {DeploymentLocks::kBootstrapperLockId, DeploymentLocks::kRezLockId,
                       DeploymentLocks::kKnarMarkId, DeploymentLocks::kHdMarkId,
                       DeploymentLocks::kTxpMarkId, DeploymentLocks::kOqvInstallationLockId}) {
      // semget with no flags only finds an existing set and answers -1 when the key never made
      // one, so keys a test never touched are skipped.
      const int setId = semget(ftok(root_.Under("tmp").c_str(), id), 0, 0);
      if (setId != -1) semctl(setId, 0, IPC_RMID);
    }
  }

  // These helpers ask the system rather than a DeploymentLocks, so they see the lock whoever holds
  // it.
  static bool BootstrapperHeld() {
    return SystemLevelMutex::IsLocked(DeploymentLocks::kBootstrapperLockId);
  }
  static bool NativeHeld(int32_t id, int32_t count) {
    return NativeLock::IsLocked(id, count, LOCK_IN_TEMP_FOLDER);
  }

  testing_support::TempRoot root_;
};

// What other installers hold while this one acquires.
struct Holders {
  // The brace lists in the cases rely on this field order: {true} holds the bootstrapper lock,
  // {false, true} the REZ lock, and so on up to TXP as the fifth field.
  bool bootstrapper = false;
  bool rez = false;
  bool knar = false;
  bool hd = false;
  bool txp = false;
};

class HeldLocks {
 public:
  // Each lock is taken through its own handle, apart from the DeploymentLocks under test, and is
  // given back when the HeldLocks goes out of scope.
  explicit HeldLocks(const Holders& holders) {
    Mutex(holders.bootstrapper, DeploymentLocks::kBootstrapperLockId);
    Mutex(holders.knar, DeploymentLocks::kKnarMarkId);
    Mutex(holders.hd, DeploymentLocks::kHdMarkId);
    Native(holders.rez, DeploymentLocks::kRezLockId, 1);
    Native(holders.txp, DeploymentLocks::kTxpMarkId, 255);
  }

 private:
  void Mutex(bool hold, int32_t id) {
    if (!hold) return;
    mutexes_.push_back(std::make_unique<SystemLevelMutex>(id));
    // A lock that cannot be taken is reported as a test failure, but construction goes on, so the
    // case still runs.
    EXPECT_TRUE(mutexes_.back()->acquireLock());
  }
  void Native(bool hold, int32_t id, int32_t count) {
    if (!hold) return;
    natives_.push_back(std::make_unique<NativeLock>(id, count, LOCK_IN_TEMP_FOLDER));
    EXPECT_TRUE(natives_.back()->acquireLock());
  }

  std::vector<std::unique_ptr<SystemLevelMutex>> mutexes_;
  std::vector<std::unique_ptr<NativeLock>> natives_;
};

TEST_F(DeploymentLocksTest, AcquireAnswersWhoIsInTheWay) {
  struct Case {
    std::string name;
    Holders held;
    bool silent;
    bool setupUtility;
    int errorCode;
    bool retry;
    std::string detail;
    std::string logLine;
  };
  // Some worked cases follow. With silent set, the REZ lock is never asked for, so a held REZ lock
  // still passes. In setup-utility mode HD is ignored, so KNAR and HD together give only
  // "DepWorkflowKNAR". TXP is the only retryable answer, 82.
  const std::vector<Case> cases = {
      {"nobody", {}, false, false, 0, false, "", "REZ Lock acquired"},
      {"another installer",
       {true},
       false,
       false,
       81,
       false,
       "BootsrapperLockAcquireFailed",
       "Failed to acquire Bootstrapper Lock"},
      {"another REZ",
       {false, true},
       false,
       false,
       81,
       false,
       "REZLockAcquireFailed",
       "Failed to acquire REZ Lock"},
      {"another REZ, silent run",
       {false, true},
       true,
       false,
       0,
       false,
       "",
       "Bootstrapper Lock acquired"},
      {"KNAR",
       {false, false, true},
       false,
       false,
       81,
       false,
       "DepWorkflowKNAR",
       "Dep workflow is going on"},
      {"HD",
       {false, false, false, true},
       false,
       false,
       81,
       false,
       "DepWorkflowHD",
       "Dep workflow is going on"},
      {"KNAR and HD",
       {false, false, true, true},
       false,
       false,
       81,
       false,
       "DepWorkflowKNARHD",
       "Dep workflow is going on"},
      {"HD in setup-utility mode",
       {false, false, false, true},
       false,
       true,
       0,
       false,
       "",
       "REZ Lock acquired"},
      {"KNAR and HD in setup-utility mode",
       {false, false, true, true},
       false,
       true,
       81,
       false,
       "DepWorkflowKNAR",
       "Dep workflow is going on"},
      {"TXP",
       {false, false, false, false, true},
       false,
       false,
       82,
       true,
       "",
       "TXP workflow is going on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentLogCapture log;
    // Declared before locks, so in each round ours is given back first and the others' locks
    // afterwards.
    const HeldLocks others(c.held);
    DeploymentLocks locks;
    const WorkflowCheckResult result = locks.acquireLocks(c.silent, c.setupUtility);
    EXPECT_EQ(result.errorCode, c.errorCode);
    EXPECT_EQ(result.retry, c.retry);
    EXPECT_EQ(result.detailText, c.detail);
    // levelOf gives -1 for a line that was never logged, so a passing case must still show its
    // last success line.
    EXPECT_NE(log.levelOf(c.logLine), -1);
    EXPECT_EQ(locks.holdsBootstrapperLock(), result.passed());
    // The REZ handle exists only after a pass that was not silent.
    EXPECT_EQ(locks.holdsRezLock(), result.passed() && !c.silent);
    if (!result.passed()) {
      // Nothing of ours is kept after a failure.
      EXPECT_EQ(log.levelOf(c.logLine), kivo::ERROR);
      // The outside view must match exactly what HeldLocks took. In the "another REZ" case, for
      // example, the bootstrapper lock shows free again while REZ stays held.
      EXPECT_EQ(BootstrapperHeld(), c.held.bootstrapper);
      EXPECT_EQ(NativeHeld(DeploymentLocks::kRezLockId, 1), c.held.rez);
    }
  }
}

TEST_F(DeploymentLocksTest, SilentRunNeverTakesTheRezLock) {
  DeploymentLocks locks;
  ASSERT_TRUE(locks.acquireLocks(true, false).passed());
  EXPECT_TRUE(BootstrapperHeld());
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kRezLockId, 1));
}

TEST_F(DeploymentLocksTest, RetryAfterTheApplicationManagerEndedAcquires) {
  DeploymentLocks locks;
  {
    // The application manager's mark is held only inside this block. The first call fails with 82
    // and drops the bootstrapper lock it had taken.
    const HeldLocks applicationManager({false, false, false, false, true});
    EXPECT_EQ(locks.acquireLocks(false, false).errorCode, 82);
    EXPECT_FALSE(BootstrapperHeld());
  }
  // This is the same object, now that the mark is gone: the dropped handles are created afresh and
  // both locks are taken.
  EXPECT_TRUE(locks.acquireLocks(false, false).passed());
  EXPECT_TRUE(BootstrapperHeld());
  EXPECT_TRUE(NativeHeld(DeploymentLocks::kRezLockId, 1));
}

TEST_F(DeploymentLocksTest, InstallerLockHeldByAnotherProcessGives81) {
  int ready[2];
  int quit[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(quit), 0);
  // The child holds the bootstrapper lock in a separate process, reports this on the ready pipe,
  // and keeps the lock until the quit pipe reaches end of file.
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    close(ready[0]);
    // Each side closes the pipe ends it does not use. Without this, the child's read on quit would
    // never see end of file when the parent closes its write end.
    close(quit[1]);
    SystemLevelMutex installer(DeploymentLocks::kBootstrapperLockId);
    const char held = installer.acquireLock() ? 1 : 0;
    if (write(ready[1], &held, 1) != 1) _exit(2);
    char ignored;
    while (read(quit[0], &ignored, 1) > 0) {
    }
    installer.releaseLock();
    // _exit keeps the child from running the exit handlers and buffer flushes it inherited from
    // the parent.
    _exit(0);
  }
  close(ready[1]);
  close(quit[0]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 1);

  DeploymentLocks locks;
  const WorkflowCheckResult result = locks.acquireLocks(false, false);
  EXPECT_EQ(result.errorCode, 81);
  EXPECT_FALSE(result.retry);
  EXPECT_EQ(result.detailText, "BootsrapperLockAcquireFailed");
  // The failed bootstrapper step stops before the REZ lock is tried, so REZ must stay free.
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kRezLockId, 1));

  // Closing the last write end lets the child leave its loop, give the lock back and exit with
  // status 0.
  close(quit[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  // With the child gone, the same object now acquires, because the failure left no handles behind.
  EXPECT_TRUE(locks.acquireLocks(false, false).passed());
}

TEST_F(DeploymentLocksTest, ReleaseKeepsTheInstallationLockOnRequest) {
  DeploymentLocks locks;
  ASSERT_TRUE(locks.acquireLocks(false, false).passed());
  ASSERT_TRUE(locks.acquireOqvInstallLock());

  EXPECT_TRUE(locks.releaseLocks(true));
  EXPECT_FALSE(BootstrapperHeld());
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kRezLockId, 1));
  EXPECT_TRUE(NativeHeld(DeploymentLocks::kOqvInstallationLockId, 1));

  EXPECT_TRUE(locks.releaseLocks(false));
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kOqvInstallationLockId, 1));
  EXPECT_FALSE(locks.hasOqvInstallationLock());
  // releaseLocks answers true every time, including this last call when nothing is held.
  EXPECT_TRUE(locks.releaseLocks(false));
}

// The Apps panel's thread gives the locks back for the desktop service's
// early start while the workflow thread may end the run and give them back
// too: each lock goes back once, and nothing is freed twice.
TEST_F(DeploymentLocksTest, ReleaseFromTwoThreadsAtOnceGivesEachLockBackOnce) {
  ComponentLogCapture log;
  // Fifty rounds give the two releases many chances to overlap. The go flag holds both threads
  // back until both exist.
  for (int round = 0; round < 50; ++round) {
    DeploymentLocks locks;
    ASSERT_TRUE(locks.acquireLocks(false, false).passed());
    ASSERT_TRUE(locks.acquireOqvInstallLock());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        (void)locks.releaseLocks(false);
      });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(locks.holdsBootstrapperLock());
    EXPECT_FALSE(locks.holdsRezLock());
    EXPECT_FALSE(locks.hasOqvInstallationLock());
  }
  EXPECT_FALSE(BootstrapperHeld());
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kRezLockId, 1));
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kOqvInstallationLockId, 1));
  // A release that failed would log an error, so the absence of any ERROR-level line shows that no
  // lock was given back twice.
  for (const auto& line : log.lines()) EXPECT_LT(line.level, kivo::ERROR) << line.message;
}

TEST_F(DeploymentLocksTest, InstallationLockHeldElsewhereIsLoggedAndKept) {
  ComponentLogCapture log;
  // Another handle in this process takes the OQV lock first, so ours cannot take it.
  NativeLock other(DeploymentLocks::kOqvInstallationLockId, 1, LOCK_IN_TEMP_FOLDER);
  ASSERT_TRUE(other.acquireLock());
  DeploymentLocks locks;
  EXPECT_FALSE(locks.acquireOqvInstallLock());
  EXPECT_EQ(log.levelOf("Failed to Acquire oqv installation lock."), kivo::ERROR);
  // The handle is kept despite the failure, and that handle is what hasOqvInstallationLock
  // reports.
  EXPECT_TRUE(locks.hasOqvInstallationLock());
}

TEST_F(DeploymentLocksTest, DestructionGivesEveryLockBack) {
  {
    DeploymentLocks locks;
    ASSERT_TRUE(locks.acquireLocks(false, false).passed());
    ASSERT_TRUE(locks.acquireOqvInstallLock());
  }
  // The locks are checked from outside after the scope ends, with no call to releaseLocks.
  EXPECT_FALSE(BootstrapperHeld());
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kRezLockId, 1));
  EXPECT_FALSE(NativeHeld(DeploymentLocks::kOqvInstallationLockId, 1));
}

}  // namespace
