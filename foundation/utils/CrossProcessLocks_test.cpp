/*
 * Exercises the System V semaphore locks (NativeLock, SystemLevelMutex, BinaryLock,
 * ORVBinarySemaphore and the SemaphoreSet helpers) across real processes. Forked children report
 * only through exit codes, and the sets are inspected directly with semget and semctl.
 * CrossProcessTest gives each test a temporary root whose tmp folder keys the sets, records each
 * key it hands out, and removes those sets in TearDown. Race tests share counters through an
 * anonymous shared mapping. Permission tests run steps as other accounts through RunAs, planting
 * sets with chosen owners, modes and values before checking who uses them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/BinaryLock.h"
#include "foundation/utils/EventUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/NativeLock.h"
#include "foundation/utils/ORVBinarySemaphore.h"
#include "foundation/utils/SemaphoreSet.h"
#include "foundation/utils/SystemLevelMutex.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

using KIVOUtils::NativeLock;
using KIVOUtils::SemaphoreSet;
using KIVOUtils::SystemLevelMutex;
using std::chrono::milliseconds;
using testing_support::LocalUser;

// Long enough for any honest holder in these tests; a test that reaches it
// has failed.
constexpr milliseconds kLongWait{60000};

// Exit codes of the child processes.
constexpr int kTook = 10;
constexpr int kRefused = 20;
constexpr int kFailed = 30;

// Waits for the child `pid`; its exit code, or -1 when it did not exit.
int ExitCodeOf(pid_t pid) {
  // A child killed by a signal also reads as -1, so a crash never passes for one of the known
  // codes.
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a forked child and answers its exit code (-1 when it did not
// exit). The child reports only through that code and leaves with _exit.
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // A failed fork reads as -1, which no case expects.
  if (pid == -1) return -1;
  // _exit leaves without running atexit handlers or flushing the stdio buffers inherited from the
  // parent.
  if (pid == 0) _exit(body());
  return ExitCodeOf(pid);
}

// semget with size 0 and no flags only opens an existing set.
bool SetExists(key_t key) { return semget(key, 0, 0) != -1; }

int ValueAt(key_t key, int index) {
  const int setId = semget(key, 0, 0);
  // GETVAL gives the semaphore's current value; -1 when the set is gone.
  return setId == -1 ? -1 : semctl(setId, index, GETVAL);
}

std::string HomeFolder() {
  std::string home;
  if (!KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_HOME_FOLDER, home))
    return "";
  std::error_code ignored;
  // ftok needs an existing path, and the folder may not exist yet under the temp root, so it is
  // made here.
  std::filesystem::create_directories(home, ignored);
  return home;
}

// Declared here because semctl's fourth argument is a union that the caller must define.
union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

semid_ds StatusOf(int setId) {
  semid_ds status{};
  SemaphoreArgument argument{};
  argument.status = &status;
  // A failed IPC_STAT yields an all-zero status rather than partly filled data.
  if (semctl(setId, 0, IPC_STAT, argument) != 0) status = semid_ds{};
  return status;
}

// The console user and a stranger, for the tests of whose sets are used.
struct Users {
  LocalUser console;
  LocalUser stranger;
};

// False (the test skips) unless this runs as root and both accounts exist.
bool FindUsers(Users& users) {
  // Root is needed because the other accounts are reached by switching to them.
  return geteuid() == 0 && testing_support::FindLocalUser("nobody", users.console) &&
         testing_support::FindLocalUser("daemon", users.stranger);
}
constexpr char kNeedsUsers[] = "needs root and the accounts nobody and daemon";

// A set left under a key by `creator` (root when null), given to `owner`
// when set, with `mode`, `size` semaphores and the lock (index 1, or 0 in a
// set of one) at `lockValue`; -1 leaves it never initialised.
struct Planted {
  const LocalUser* creator;
  const LocalUser* owner;
  int mode;
  int size;
  int lockValue;
};

// Makes `planted` under `key` in a child process, which is gone afterwards;
// the set's id, or -1.
int Plant(key_t key, const Planted& planted) {
  // Uid and gid 0 serve as the creator when none is given.
  const LocalUser root{"root", 0, 0};
  const int made = testing_support::RunAs(planted.creator ? *planted.creator : root, [&] {
    // IPC_EXCL makes planting fail when a set already sits under the key, so a leftover never
    // passes for a planted one.
    const int setId = semget(key, planted.size, IPC_CREAT | IPC_EXCL | planted.mode);
    if (setId == -1) return 1;
    SemaphoreArgument argument{};
    if (planted.lockValue >= 0) {
      const int lockIndex = planted.size > 1 ? 1 : 0;
      // Done before SETALL, since SETALL does not set sem_otime and only a semop does.
      sembuf touch{static_cast<unsigned short>(lockIndex), 1, 0};  // marks it initialised
      if (semop(setId, &touch, 1) != 0) return 1;
      // Every other semaphore starts at 1; for example, size 2 with lockValue 0 gives values {1,
      // 0}.
      std::vector<unsigned short> values(static_cast<size_t>(planted.size), 1);
      values[static_cast<size_t>(lockIndex)] = static_cast<unsigned short>(planted.lockValue);
      argument.values = values.data();
      if (semctl(setId, 0, SETALL, argument) != 0) return 1;
    }
    // Without an owner the set stays the creator's.
    if (planted.owner == nullptr) return 0;
    semid_ds status{};
    status.sem_perm.uid = planted.owner->uid;
    status.sem_perm.gid = planted.owner->gid;
    status.sem_perm.mode = static_cast<unsigned short>(planted.mode);
    argument.status = &status;
    // IPC_SET changes uid, gid and mode while cuid keeps the creator, so the cases can tell
    // creator and owner apart.
    return semctl(setId, 0, IPC_SET, argument) == 0 ? 0 : 1;
  });
  // The child is gone by now, so the id is read back by key in the parent.
  return made == 0 ? semget(key, 0, 0) : -1;
}

// A temporary root, and the semaphore sets of the keys a test names removed
// at its end: System V sets outlive processes. Project ids differ in their
// low byte (the part ftok uses) from test to test.
class CrossProcessTest : public testing::Test {
 protected:
  void TearDown() override {
    // Removes by key, so a set remade under the same key during the test is removed too.
    for (key_t key : keys_) {
      const int setId = semget(key, 0, 0);
      if (setId != -1) semctl(setId, 0, IPC_RMID);
    }
  }
  key_t Key(const std::string& path, int projectId) {
    const key_t key = ftok(path.c_str(), projectId);
    // A failed ftok is not recorded; the -1 still goes back, so the test fails on it.
    if (key != -1) keys_.push_back(key);
    return key;
  }
  std::string TempFolder() const { return root_.Under("tmp"); }
  key_t TempKey(int projectId) { return Key(TempFolder(), projectId); }
  // Lets other users reach the root's tmp folder, as they reach "/tmp".
  void OpenTempFolder() const {
    // Without these modes, a child running as another account could not reach the tmp folder to
    // key its set.
    chmod(root_.path().c_str(), 0755);
    chmod(TempFolder().c_str(), 01777);
  }

  testing_support::TempRoot root_;

 private:
  std::vector<key_t> keys_;
};

using NativeLockTest = CrossProcessTest;
using SystemLevelMutexTest = CrossProcessTest;
using BinaryLockTest = CrossProcessTest;
using ORVBinarySemaphoreTest = CrossProcessTest;
using CrossProcessSemaphoreSetTest = CrossProcessTest;
using CrossProcessRaceTest = CrossProcessTest;

TEST_F(NativeLockTest, SecondProcessIsRefusedUntilReleaseOrExit) {
  const int id = 0x4394AC31;
  const key_t key = TempKey(id);
  // Count 1 admits one holder at a time.
  NativeLock held(id, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER);
  ASSERT_TRUE(held.acquireLock());
  EXPECT_TRUE(held.isLocked());

  const auto tryTake = [id] {
    NativeLock other(id, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER);
    return other.acquireLock() ? kTook : kRefused;
  };
  // The child has its own NativeLock for the same id, and the parent's hold refuses it.
  EXPECT_EQ(RunInChild(tryTake), kRefused);
  ASSERT_TRUE(held.releaseLock());
  EXPECT_FALSE(held.isLocked());
  EXPECT_EQ(RunInChild(tryTake), kTook);

  // A holder that ends without releasing gives its share back (SEM_UNDO).
  EXPECT_EQ(RunInChild([id] {
              NativeLock dying(id, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER);
              if (!dying.acquireLock()) return kRefused;
              // _exit leaves before the NativeLock's destructor runs, so only SEM_UNDO can give
              // the share back.
              _exit(kTook);
            }),
            kTook);
  // Index 1 holds the user count in this layout, so the child's registration was undone as well.
  EXPECT_EQ(ValueAt(key, 1), 1) << "only this process is still a user";
  EXPECT_TRUE(held.acquireLock());
}

TEST_F(NativeLockTest, IsLockedAnswers) {
  struct Case {
    const char* name;
    int projectId;
    int count;
    KIVOUtils::LockType lockType;
    std::string lockName;  // below the root for LOCK_AT_NAME
    bool otherHolder;
    bool expected;
  };
  // IsLocked answers true when the key path does not exist or the count is 0, and true when any
  // share is held, even if another share is free.
  const Case cases[] = {
      {"unusable key path", 0x4394AC41, 1, KIVOUtils::LOCK_AT_NAME, "missing/lock", false, true},
      {"nobody holds it", 0x4394AC42, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", false, false},
      {"held by another object", 0x4394AC43, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", true, true},
      {"one of two shares held", 0x4394AC44, 2, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", true, true},
      {"count out of range", 0x4394AC45, 0, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name =
        c.lockType == KIVOUtils::LOCK_AT_NAME ? root_.Under(c.lockName) : c.lockName;
    const key_t key = TempKey(c.projectId);
    {
      // Made in every case, so that its destruction, as the last user's, must remove the set.
      NativeLock holder(c.projectId, c.count, c.lockType, name);
      if (c.otherHolder) {
        ASSERT_TRUE(holder.acquireLock());
      }
      EXPECT_EQ(NativeLock::IsLocked(c.projectId, c.count, c.lockType, name), c.expected);
    }
    EXPECT_FALSE(SetExists(key)) << "the last user removed the set";
  }
}

TEST_F(NativeLockTest, LastUserRemovesTheSetAndTheNextStartsAtTheCount) {
  const int id = 0x4394AC51;
  const key_t key = TempKey(id);
  {
    // Two shares: the lock semaphore at index 0 starts at 2, and each acquire takes one.
    NativeLock first(id, 2, KIVOUtils::LOCK_IN_TEMP_FOLDER);
    {
      NativeLock second(id, 2, KIVOUtils::LOCK_IN_TEMP_FOLDER);
      ASSERT_TRUE(first.acquireLock());
      ASSERT_TRUE(second.acquireLock());
      NativeLock third(id, 2, KIVOUtils::LOCK_IN_TEMP_FOLDER);
      EXPECT_FALSE(third.acquireLock()) << "both shares are taken";
      // Index 1 counts users: first, second and the refused third are all registered.
      EXPECT_EQ(ValueAt(key, 1), 3);
    }
    EXPECT_TRUE(SetExists(key));
    // second and third have left scope: second's share returned to index 0, and both left the user
    // count at index 1.
    EXPECT_EQ(ValueAt(key, 0), 1) << "the destroyed holder gave its share back";
    EXPECT_EQ(ValueAt(key, 1), 1);
  }
  // first was the last user, so its destruction removed the set.
  EXPECT_FALSE(SetExists(key));

  NativeLock fresh(id, 2, KIVOUtils::LOCK_IN_TEMP_FOLDER);
  EXPECT_FALSE(fresh.isLocked());
  // A new set starts its lock at the count, 2, since this holder has taken nothing.
  EXPECT_EQ(ValueAt(key, 0), 2);
}

TEST_F(NativeLockTest, SwapChoosesTheSemaphoreIndices) {
  struct Case {
    const char* name;
    int projectId;
    bool swap;
    int lockIndex;
    int userIndex;
  };
  const Case cases[] = {{"lock first", 0x4394AC61, false, 0, 1},
                        {"users first", 0x4394AC62, true, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(c.projectId);
    NativeLock lock(c.projectId, 3, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", c.swap);
    ASSERT_TRUE(lock.acquireLock());
    // Count 3 less the one share taken gives 2 at the lock index, and the user index holds this
    // one user.
    EXPECT_EQ(ValueAt(key, c.lockIndex), 2);
    EXPECT_EQ(ValueAt(key, c.userIndex), 1);
    // A second acquire by the same holder takes nothing more.
    EXPECT_TRUE(lock.acquireLock()) << "already held";
    EXPECT_EQ(ValueAt(key, c.lockIndex), 2) << "held once only";
  }
}

TEST_F(NativeLockTest, KeyPathFollowsTypeAndName) {
  const std::string home = HomeFolder();
  ASSERT_FALSE(home.empty());
  // ftok needs the named files to exist; one byte is enough.
  std::ofstream(TempFolder() + "/named").put('x');
  std::ofstream(home + "/named").put('x');
  struct Case {
    const char* name;
    int projectId;
    KIVOUtils::LockType lockType;
    std::string lockName;
    std::string path;  // the key path that type and name must give
  };
  // Each type and name pair must give the listed key path; a type that is none of the named ones
  // uses the name as the whole path.
  const Case cases[] = {
      {"temp folder", 0x4394AC71, KIVOUtils::LOCK_IN_TEMP_FOLDER, "", TempFolder()},
      {"temp folder and name", 0x4394AC72, KIVOUtils::LOCK_IN_TEMP_FOLDER, "named",
       TempFolder() + "/named"},
      {"home", 0x4394AC73, KIVOUtils::LOCK_IN_USER_HOME, "", home},
      {"home and name", 0x4394AC74, KIVOUtils::LOCK_IN_USER_HOME, "named", home + "/named"},
      {"other type: the name", 0x4394AC75, static_cast<KIVOUtils::LockType>(7),
       TempFolder() + "/named", TempFolder() + "/named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded so that TearDown removes the set, which is keyed outside TempKey.
    Key(c.path, c.projectId);
    NativeLock byPath(c.projectId, 1, KIVOUtils::LOCK_AT_NAME, c.path);
    // byPath holds the only share under the expected path's key, so byType is refused exactly when
    // type and name give that same key.
    ASSERT_TRUE(byPath.acquireLock());
    NativeLock byType(c.projectId, 1, c.lockType, c.lockName);
    EXPECT_FALSE(byType.acquireLock()) << "the same key";
  }
}

// Nothing under tmp is called "absent"; the lock still works, and the file made for ftok is gone
// again afterwards.
TEST_F(NativeLockTest, MissingKeyFileIsMadeForTheKeyAndRemoved) {
  NativeLock lock(0x4394AC81, 1, KIVOUtils::LOCK_IN_TEMP_FOLDER, "absent");
  EXPECT_TRUE(lock.acquireLock());
  EXPECT_FALSE(std::filesystem::exists(TempFolder() + "/absent"));
}

TEST_F(SystemLevelMutexTest, UnusedIdIsFreeAndNothingIsCreated) {
  const int id = 0x232AEA1;
  const key_t key = TempKey(id);
  SystemLevelMutex mutex(id);
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_FALSE(SystemLevelMutex::IsLocked(id));
  // With no set under the key there is nothing to wait for, so it returns at once.
  EXPECT_TRUE(mutex.waitUntilReleased(kLongWait));
  // Neither the query nor the wait leaves a set behind.
  EXPECT_FALSE(SetExists(key));

  SystemLevelMutex other(id);
  EXPECT_TRUE(other.acquireLock()) << "waiting did not keep the lock";
}

TEST_F(SystemLevelMutexTest, SecondProcessIsRefusedUntilReleaseOrExit) {
  const int id = 0x232AEA2;
  const key_t key = TempKey(id);
  SystemLevelMutex held(id);
  ASSERT_TRUE(held.acquireLock());
  EXPECT_TRUE(held.acquireLock()) << "already held";

  const auto tryTake = [id] {
    SystemLevelMutex other(id);
    // The child first checks that the parent's hold is visible through isLocked, and answers
    // kFailed if not.
    if (!other.isLocked()) return kFailed;
    return other.acquireLock() ? kTook : kRefused;
  };
  EXPECT_EQ(RunInChild(tryTake), kRefused);
  ASSERT_TRUE(held.releaseLock());
  // Releasing a mutex that is not held still succeeds.
  EXPECT_TRUE(held.releaseLock()) << "not held";
  EXPECT_EQ(RunInChild([id] {
              SystemLevelMutex other(id);
              return other.acquireLock() ? kTook : kRefused;
            }),
            kTook);

  EXPECT_EQ(RunInChild([id] {
              SystemLevelMutex dying(id);
              if (!dying.acquireLock()) return kRefused;
              // The child exits without releasing; SEM_UNDO frees the mutex, so IsLocked is false
              // afterwards.
              _exit(kTook);
            }),
            kTook);
  EXPECT_FALSE(SystemLevelMutex::IsLocked(id));
  EXPECT_TRUE(held.acquireLock());
  EXPECT_TRUE(SetExists(key)) << "the set is never removed";
}

TEST_F(SystemLevelMutexTest, DestructionReleases) {
  const int id = 0x232AEA3;
  TempKey(id);
  {
    SystemLevelMutex held(id);
    ASSERT_TRUE(held.acquireLock());
    EXPECT_TRUE(SystemLevelMutex::IsLocked(id));
  }
  EXPECT_FALSE(SystemLevelMutex::IsLocked(id));
}

TEST_F(SystemLevelMutexTest, WaitUntilReleasedWaitsForTheHolder) {
  const int id = 0x232AEA4;
  TempKey(id);
  // Two pipes order the steps: the child reports its hold, the parent checks that it is held, and
  // then the parent lets the child release.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    SystemLevelMutex holder(id);
    char byte = holder.acquireLock() ? 'y' : 'n';
    // Blocks on the read until the parent has seen the lock held.
    if (write(fromChild[1], &byte, 1) != 1 || read(toChild[0], &byte, 1) != 1) _exit(kFailed);
    // The 100 ms delay keeps the lock held while the parent is already in waitUntilReleased.
    usleep(100000);
    _exit(holder.releaseLock() ? 0 : kFailed);
  }
  char byte = 0;
  ASSERT_EQ(read(fromChild[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  SystemLevelMutex waiter(id);
  EXPECT_TRUE(waiter.isLocked());
  ASSERT_EQ(write(toChild[1], &byte, 1), 1);
  // Returns once the child's release lands, well inside kLongWait.
  EXPECT_TRUE(waiter.waitUntilReleased(kLongWait));
  EXPECT_EQ(ExitCodeOf(pid), 0);
  EXPECT_FALSE(waiter.isLocked()) << "waiting gave the lock back";
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
}

// A key file that does not exist leaves no set. wait and release then fail, while finalize with no
// set succeeds.
TEST_F(BinaryLockTest, FailsWithoutAUsableSet) {
  kivo::BinaryLock lock;
  EXPECT_FALSE(lock.create(root_.Under("missing/file.log"), 11));
  EXPECT_FALSE(lock.wait(kLongWait));
  EXPECT_FALSE(lock.release());
  EXPECT_TRUE(lock.finalize());
}

TEST_F(BinaryLockTest, ProcessesTakeTurns) {
  const std::string keyPath = root_.Under("install.log");
  const std::string counterPath = root_.Under("counter");
  std::ofstream(keyPath).put('x');
  // An 8-byte zero counter, which the children increment under the lock.
  std::ofstream(counterPath, std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);
  const key_t key = Key(keyPath, 11);
  constexpr int kProcesses = 4;
  constexpr int kRounds = 300;

  // Each child opens its own descriptor and makes its own BinaryLock, so the read, increment and
  // write stay whole only if the lock keeps the children apart.
  const auto countUnderLock = [&] {
    const int fd = open(counterPath.c_str(), O_RDWR);
    kivo::BinaryLock lock;
    if (fd == -1 || !lock.create(keyPath, 11)) return kFailed;
    for (int round = 0; round < kRounds; ++round) {
      if (!lock.wait(kLongWait)) return kFailed;
      int64_t counter = 0;
      // pread and pwrite at offset 0 share no file offset, so only the lock orders the updates.
      if (pread(fd, &counter, sizeof counter, 0) != sizeof counter) return kFailed;
      ++counter;
      if (pwrite(fd, &counter, sizeof counter, 0) != sizeof counter) return kFailed;
      if (!lock.release()) return kFailed;
    }
    return lock.finalize() ? 0 : kFailed;
  };
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    // A child leaves here with its counting result; only the parent reaches the check below.
    if (pid == 0) _exit(countUnderLock());
    ASSERT_NE(pid, -1);
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(ExitCodeOf(pid), 0);

  int64_t total = 0;
  std::ifstream(counterPath, std::ios::binary).read(reinterpret_cast<char*>(&total), sizeof total);
  // 4 processes × 300 rounds = 1200 increments; any lost update leaves fewer.
  EXPECT_EQ(total, kProcesses * kRounds);
  EXPECT_FALSE(SetExists(key)) << "the last user removed the set";
}

TEST_F(BinaryLockTest, LastFinalizeRemovesTheSet) {
  const std::string keyPath = TempFolder();
  const key_t key = Key(keyPath, 0x0E);
  kivo::BinaryLock first;
  {
    kivo::BinaryLock second;
    ASSERT_TRUE(first.create(keyPath, 0x0E));
    ASSERT_TRUE(second.create(keyPath, 0x0E));
    // Index 0 counts the two users, and index 1 is the free lock at 1.
    EXPECT_EQ(ValueAt(key, 0), 2);
    EXPECT_EQ(ValueAt(key, 1), 1);
  }
  // Destroying second finalized it, which dropped the user count to 1 without removing the set.
  EXPECT_TRUE(SetExists(key)) << "one user is left";
  EXPECT_TRUE(first.finalize());
  EXPECT_FALSE(SetExists(key));
  EXPECT_TRUE(first.finalize()) << "no set";
}

TEST_F(BinaryLockTest, UserThatDiesKeepsTheSet) {
  const std::string keyPath = TempFolder();
  const key_t key = Key(keyPath, 0x0C);
  EXPECT_EQ(RunInChild([&] {
              kivo::BinaryLock lock;
              if (!lock.create(keyPath, 0x0C)) return kFailed;
              // _exit skips the destructor, so the registration is never taken back.
              _exit(0);
            }),
            0);
  kivo::BinaryLock lock;
  ASSERT_TRUE(lock.create(keyPath, 0x0C));
  EXPECT_TRUE(lock.finalize());
  EXPECT_TRUE(SetExists(key)) << "the user count was raised without SEM_UNDO";
  // Only the dead child's registration remains: two users, less this finalize.
  EXPECT_EQ(ValueAt(key, 0), 1);
}

TEST_F(BinaryLockTest, SecondThreadOfTheProcessWaitsToo) {
  const std::string keyPath = TempFolder();
  Key(keyPath, 0x0D);
  kivo::BinaryLock lock;
  ASSERT_TRUE(lock.create(keyPath, 0x0D));
  ASSERT_TRUE(lock.wait(kLongWait));
  KIVO_Event_t entered = KIVOUtils::EventUtils::CreateEvnt();
  std::atomic<bool> waited{false};
  // The thread uses the same BinaryLock object that the main thread holds.
  std::thread other([&] {
    waited = lock.wait(kLongWait);
    KIVOUtils::EventUtils::SetEvnt(entered);
    // Gives back what it took, so the lock is free at the end.
    if (waited) (void)lock.release();
  });
  // After 100 ms the event is still unset, because the thread is blocked in wait.
  EXPECT_EQ(KIVOUtils::EventUtils::WaitforEvent(entered, 100), 1) << "still held";
  EXPECT_TRUE(lock.release());
  // Once the main thread releases, the thread's wait succeeds and it sets the event.
  EXPECT_EQ(KIVOUtils::EventUtils::WaitforEvent(entered, -1), 0);
  other.join();
  EXPECT_TRUE(waited);
  KIVOUtils::EventUtils::DestroyEvent(entered);
}

TEST_F(ORVBinarySemaphoreTest, HoldReleaseAndFinalize) {
  const std::string keyPath = TempFolder();
  const key_t key = Key(keyPath, 0x2E);
  ORVBinarySemaphore semaphore;
  // A key path that does not exist gives no set.
  EXPECT_FALSE(semaphore.create(root_.Under("missing/x"), 0x2E));
  ASSERT_TRUE(semaphore.create(keyPath, 0x2E));
  // Releasing an unheld semaphore succeeds and does not raise it above 1.
  EXPECT_TRUE(semaphore.release()) << "not held";
  EXPECT_EQ(ValueAt(key, 1), 1);
  ASSERT_TRUE(semaphore.tryWait(kLongWait));
  EXPECT_EQ(ValueAt(key, 1), 0);
  EXPECT_EQ(RunInChild([&] {
              ORVBinarySemaphore other;
              // The child registers, which raises the user count at index 0 to 2, and leaves
              // without finalizing.
              return other.create(keyPath, 0x2E) && ValueAt(key, 0) == 2 ? 0 : kFailed;
            }),
            0);
  EXPECT_EQ(ValueAt(key, 0), 1) << "the child's registration was undone at its exit";
  EXPECT_TRUE(semaphore.release());
  EXPECT_EQ(ValueAt(key, 1), 1);
  EXPECT_TRUE(semaphore.finalize());
  EXPECT_FALSE(SetExists(key));
  EXPECT_TRUE(semaphore.finalize()) << "no set";
}

TEST_F(ORVBinarySemaphoreTest, LoggingFlagIsKeyedByTheUserFolder) {
  const std::string home = HomeFolder();
  ASSERT_FALSE(home.empty());
  // ORVLoggingFileOperationFlag keys its set on the user's home folder with this project id.
  const key_t key = Key(home, 0x7fffff9b);
  ORVLoggingFileOperationFlag flag;
  ASSERT_TRUE(flag.createFlag());
  EXPECT_TRUE(SetExists(key));
  EXPECT_TRUE(flag.startFileOperation());
  // startFileOperation takes the lock at index 1 down to 0, and endFileOperation gives it back.
  EXPECT_EQ(ValueAt(key, 1), 0);
  EXPECT_TRUE(flag.endFileOperation());
  EXPECT_TRUE(flag.finalizeFlag());
  EXPECT_FALSE(SetExists(key));
}

// Shared between the racing processes.
struct RaceBoard {
  key_t key;
  // The board lives in a shared anonymous mapping that the children inherit. ready and go start
  // them together, and inside and violations record overlaps.
  std::atomic<int> ready;
  std::atomic<int> go;
  std::atomic<int> inside;
  std::atomic<int> violations;
};

// Holds the lock once around a short stay inside; false on any failure.
using HoldOnce = std::function<bool(const std::string& path, int projectId, RaceBoard& board)>;

// A violation: another holder inside, or a lock that still admits one more
// while held (raised twice by two creators).
void StayInside(RaceBoard& board) {
  // Index 1 reads 0 while held when the lock was initialised once; had two creators each raised
  // it, it would read 1 here.
  if (board.inside.fetch_add(1) != 0 || ValueAt(board.key, 1) != 0) board.violations.fetch_add(1);
  // Two milliseconds inside give racing holders time to overlap, if the lock let them.
  usleep(2000);
  board.inside.fetch_sub(1);
}

TEST_F(CrossProcessRaceTest, FirstUsersCreatingAtOnceMakeOneLock) {
  struct Case {
    const char* name;
    int projectId;
    HoldOnce holdOnce;
  };
  const Case cases[] = {
      {"ORVBinarySemaphore", 0x53,
       [](const std::string& path, int projectId, RaceBoard& board) {
         ORVBinarySemaphore semaphore;
         if (!semaphore.create(path, projectId) || !semaphore.tryWait(kLongWait)) return false;
         StayInside(board);
         return semaphore.release();
       }},
      {"BinaryLock", 0x54,
       [](const std::string& path, int projectId, RaceBoard& board) {
         // Never destroyed: destruction would finalize and could remove the set.
         auto* lock = new kivo::BinaryLock;
         if (!lock->create(path, projectId) || !lock->wait(kLongWait)) return false;
         StayInside(board);
         return lock->release();
       }},
  };
  constexpr int kProcesses = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keyPath = TempFolder();
    const key_t key = Key(keyPath, c.projectId);
    // Mapped shared and before the forks, so every child writes the same board.
    void* memory =
        mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // Placement new zeroes the atomics in the shared memory.
    auto* board = new (memory) RaceBoard{};
    board->key = key;

    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Each child counts itself ready, then spins until the parent sets go, so the first
        // creations all happen at once.
        board->ready.fetch_add(1);
        while (board->go.load() == 0) sched_yield();
        // The set stays (no finalize) so that its lock value can be checked.
        _exit(c.holdOnce(keyPath, c.projectId, *board) ? 0 : kFailed);
      }
      // A failed fork stops the launching; the size check below then fails the case after the
      // started children are reaped.
      if (pid == -1) break;
      children.push_back(pid);
    }
    while (board->ready.load() < static_cast<int>(children.size())) sched_yield();
    // Set only after every started child is ready.
    board->go.store(1);
    for (pid_t pid : children) EXPECT_EQ(ExitCodeOf(pid), 0);
    ASSERT_EQ(children.size(), static_cast<size_t>(kProcesses));

    EXPECT_EQ(board->violations.load(), 0);
    EXPECT_EQ(ValueAt(key, 1), 1) << "the lock was initialised once";
    munmap(memory, sizeof(RaceBoard));
  }
}

// Shared between the processes that come and go.
struct ChurnBoard {
  // Shared in the same way as RaceBoard, with failures counted per cycle rather than per process.
  std::atomic<int> ready;
  std::atomic<int> go;
  std::atomic<int> inside;
  std::atomic<int> violations;
  std::atomic<int> failures;
};

// Makes the lock, holds it once around a check that nobody else is inside,
// and finalizes it; false on any failure.
using Cycle = std::function<bool(const std::string& path, int projectId, ChurnBoard& board)>;

void EnterAlone(ChurnBoard& board) {
  // There is no sleep inside: the check only has to catch an overlap, and fast cycles make and
  // remove sets more often.
  if (board.inside.fetch_add(1) != 0) board.violations.fetch_add(1);
  board.inside.fetch_sub(1);
}

// Users that come and go at once make and remove the set under the key over
// and over: every one of them still gets a set that stays its own until it
// finalizes, and the lock keeps them apart.
TEST_F(CrossProcessRaceTest, UsersComingAndGoingAlwaysGetTheLock) {
  struct Case {
    const char* name;
    int projectId;
    Cycle cycle;
  };
  const Case cases[] = {
      {"BinaryLock", 0x55,
       [](const std::string& path, int projectId, ChurnBoard& board) {
         kivo::BinaryLock lock;
         if (!lock.create(path, projectId) || !lock.wait(kLongWait)) return false;
         EnterAlone(board);
         // finalize in every cycle lets the last user remove the set, so the next cycle may have
         // to make it again.
         return lock.release() && lock.finalize();
       }},
      {"ORVBinarySemaphore", 0x56,
       [](const std::string& path, int projectId, ChurnBoard& board) {
         ORVBinarySemaphore semaphore;
         if (!semaphore.create(path, projectId) || !semaphore.tryWait(kLongWait)) return false;
         EnterAlone(board);
         return semaphore.release() && semaphore.finalize();
       }},
  };
  constexpr int kProcesses = 8;
  constexpr int kCycles = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keyPath = TempFolder();
    const key_t key = Key(keyPath, c.projectId);
    void* memory = mmap(nullptr, sizeof(ChurnBoard), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* board = new (memory) ChurnBoard{};

    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        board->ready.fetch_add(1);
        while (board->go.load() == 0) sched_yield();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
          if (!c.cycle(keyPath, c.projectId, *board)) board->failures.fetch_add(1);
        }
        // Always 0, because failures go through the board and every cycle runs.
        _exit(0);
      }
      if (pid == -1) break;
      children.push_back(pid);
    }
    while (board->ready.load() < static_cast<int>(children.size())) sched_yield();
    board->go.store(1);
    for (pid_t pid : children) EXPECT_EQ(ExitCodeOf(pid), 0);
    ASSERT_EQ(children.size(), static_cast<size_t>(kProcesses));

    // 8 processes × 300 cycles = 2400 cycles, none of which may fail.
    EXPECT_EQ(board->failures.load(), 0) << "of " << kProcesses * kCycles << " cycles";
    EXPECT_EQ(board->violations.load(), 0);
    EXPECT_FALSE(SetExists(key)) << "the last user removed the set";
    munmap(memory, sizeof(ChurnBoard));
  }
}

TEST_F(CrossProcessSemaphoreSetTest, CreatorInitialisesWithASemop) {
  const key_t key = TempKey(0x91);
  bool created = false;
  // Two semaphores, with the lock at index 1 starting at 5, open to every user.
  const SemaphoreSet::Shape shape{2, 1, 5, SemaphoreSet::Users::kEveryone};
  const int setId = SemaphoreSet::OpenOrCreate(key, shape, &created);
  ASSERT_NE(setId, -1);
  EXPECT_TRUE(created);
  // Only the lock index gets the initial value; the other semaphore stays 0.
  EXPECT_EQ(SemaphoreSet::Value(setId, 0), 0);
  EXPECT_EQ(SemaphoreSet::Value(setId, 1), 5);
  semid_ds status{};
  union {
    semid_ds* buffer;
  } argument{&status};
  ASSERT_EQ(semctl(setId, 0, IPC_STAT, argument), 0);
  // A nonzero sem_otime shows the value was set with a semop, which is what the openers wait for.
  EXPECT_NE(status.sem_otime, 0);

  // Opening again finds the same set and reports that it was not created.
  EXPECT_EQ(SemaphoreSet::OpenOrCreate(key, shape, &created), setId);
  EXPECT_FALSE(created);
  EXPECT_EQ(SemaphoreSet::Value(setId, 1), 5) << "opening does not raise it again";
}

TEST_F(CrossProcessSemaphoreSetTest, LoserWaitsUntilTheCreatorHasInitialised) {
  const key_t key = TempKey(0x92);
  // A bare set made here stands for a creator that has not initialised it yet; its sem_otime is
  // still 0.
  const int madeId = semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_NE(madeId, -1);
  std::thread creator([madeId] {
    // The raise comes 200 ms later, so OpenOrCreate must already be waiting when it lands.
    usleep(200000);
    sembuf raise{1, 1, 0};
    semop(madeId, &raise, 1);
  });
  // Starts true so that the test sees OpenOrCreate write false.
  bool created = true;
  const int setId = SemaphoreSet::OpenOrCreate(key, SemaphoreSet::kBinaryShape, &created);
  EXPECT_EQ(setId, madeId);
  EXPECT_FALSE(created);
  EXPECT_EQ(SemaphoreSet::Value(setId, 1), 1) << "returned only once initialised";
  creator.join();
}

TEST_F(CrossProcessSemaphoreSetTest, BadRequestsLeaveNoSet) {
  struct Case {
    const char* name;
    int size;
    int lockIndex;
    int initialValue;
    int userIndex;
  };
  // Both indices must fall inside the set, and the initial value must be at least 1 and not above
  // the system's semaphore maximum.
  const Case cases[] = {
      {"no semaphores", 0, 0, 1, 0},           {"lock index past the set", 2, 2, 1, 0},
      {"initial value zero", 2, 0, 0, 1},      {"initial value too large", 2, 0, 40000, 1},
      {"user index past the set", 2, 0, 1, 5},
  };
  int projectId = 0x94;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(projectId++);
    EXPECT_EQ(SemaphoreSet::OpenOrCreateAndRegister(
                  key, {c.size, c.lockIndex, c.initialValue, SemaphoreSet::Users::kEveryone},
                  c.userIndex, SEM_UNDO),
              -1);
    EXPECT_FALSE(SetExists(key));
  }
}

TEST_F(CrossProcessSemaphoreSetTest, OpenNeverCreates) {
  const key_t key = TempKey(0x9A);
  int setId = 0;
  EXPECT_EQ(SemaphoreSet::Open(key, {1, 0, 1, SemaphoreSet::Users::kEveryone}, setId),
            SemaphoreSet::Lookup::kAbsent);
  // Open sets the id to -1 when nothing is under the key.
  EXPECT_EQ(setId, -1);
  EXPECT_FALSE(SetExists(key));
  // MakeKey gives -1 for a path that does not exist and for an empty path.
  EXPECT_EQ(SemaphoreSet::MakeKey(root_.Under("missing"), 0x9A), -1);
  EXPECT_EQ(SemaphoreSet::MakeKey("", 0x9A), -1);
}

TEST_F(CrossProcessSemaphoreSetTest, SetsAreMadeForWhomTheyServe) {
  Users users;
  if (!FindUsers(users)) SKIP_OUTSIDE_CI() << kNeedsUsers;
  const LocalUser root{"root", 0, 0};
  const SemaphoreSet::Shape machineWide{1, 0, 1, SemaphoreSet::Users::kEveryone};
  struct Case {
    const char* name;
    const char* console;     // SUDO_USER; nullptr: the real user, root
    const LocalUser& maker;  // the process that makes the set
    const SemaphoreSet::Shape& shape;
    uid_t owner;
    gid_t group;
    uid_t creator;
    unsigned mode;
  };
  // Root gives a console user's lock set to the console user, or keeps it when root itself is at
  // the console. A machine-wide set stays with its maker, and cuid always names the maker.
  const Case cases[] = {
      {"console user's lock, by root for the user at the console", "nobody", root,
       SemaphoreSet::kBinaryShape, users.console.uid, users.console.gid, 0, 0600},
      {"console user's lock, by root at the console", nullptr, root, SemaphoreSet::kBinaryShape, 0,
       0, 0, 0600},
      {"console user's lock, by the user's own run", "nobody", users.console,
       SemaphoreSet::kBinaryShape, users.console.uid, users.console.gid, users.console.uid, 0600},
      {"machine-wide lock, by root", "nobody", root, machineWide, 0, 0, 0, 0666},
      {"machine-wide lock, by a user's run", "nobody", users.console, machineWide,
       users.console.uid, users.console.gid, users.console.uid, 0666},
  };
  int projectId = 0xC1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::ScopedConsole console(c.console, nullptr);
    const key_t key = TempKey(projectId++);
    // RunAs answers the lambda's result, so 0 means the set was made or opened.
    ASSERT_EQ(testing_support::RunAs(
                  c.maker, [&] { return SemaphoreSet::OpenOrCreate(key, c.shape) == -1; }),
              0);
    const semid_ds status = StatusOf(semget(key, 0, 0));
    EXPECT_EQ(status.sem_perm.uid, c.owner);
    EXPECT_EQ(status.sem_perm.gid, c.group);
    EXPECT_EQ(status.sem_perm.cuid, c.creator);
    EXPECT_EQ(status.sem_perm.mode & 0777, c.mode);
    // Whatever its shape, the new lock starts free at 1.
    EXPECT_EQ(ValueAt(key, c.shape.lockIndex), 1);
  }
}

// Whether the process (`as`, root when null) uses the set planted under a
// console user's lock key: 10 when it does, 11 when it leaves it unused; the
// set must be there afterwards, with the values it had.
constexpr int kUsed = 10;
constexpr int kUnused = 11;
int UsesPlantedSet(const LocalUser* as, key_t key, int planted) {
  const LocalUser root{"root", 0, 0};
  // Reads both semaphores of the planted set, for comparison before and after the run.
  const auto values = [planted] {
    return std::vector<int>{semctl(planted, 0, GETVAL), semctl(planted, 1, GETVAL)};
  };
  const std::vector<int> before = values();
  const int outcome = testing_support::RunAs(as != nullptr ? *as : root, [key] {
    int setId = -1;
    // kReady means the set is used as it is. kUnusable means OpenOrCreate must refuse as well,
    // giving kUnused. kAbsent can only mean the planted set vanished.
    switch (SemaphoreSet::Open(key, SemaphoreSet::kBinaryShape, setId)) {
      case SemaphoreSet::Lookup::kReady:
        return kUsed;
      case SemaphoreSet::Lookup::kUnusable:
        // 1 when OpenOrCreate opened or replaced the set after Open called it unusable.
        return SemaphoreSet::OpenOrCreate(key, SemaphoreSet::kBinaryShape) == -1 ? kUnused : 1;
      case SemaphoreSet::Lookup::kAbsent:
        return 2;
    }
    return 3;
  });
  // 4 when the set was removed, replaced or changed, whatever the run answered.
  if (semget(key, 0, 0) != planted || values() != before) return 4;
  return outcome;
}

// Root (with "nobody" at the console) uses a console user's lock set only
// when no other user can alter it, and removes none it finds; a set of
// another shape is another program's.
TEST_F(CrossProcessSemaphoreSetTest, RootUsesOnlyTheConsoleUsersTrustedSetsAndRemovesNone) {
  Users users;
  if (!FindUsers(users)) SKIP_OUTSIDE_CI() << kNeedsUsers;
  // nobody is at the console, so the console user's lock belongs to nobody.
  const testing_support::ScopedConsole console(users.console.name.c_str(), nullptr);
  const LocalUser* const root = nullptr;
  const LocalUser* const user = &users.console;
  const LocalUser* const stranger = &users.stranger;
  struct Case {
    const char* name;
    Planted planted;
    int expected;
  };
  // A set is used when only root or the console user made or owns it, even when it is held at 0 or
  // never initialised. A stranger as creator or owner, a group or other write bit, or a
  // one-semaphore set makes it unusable.
  const Case cases[] = {
      {"made by root", {root, nullptr, 0600, 2, 1}, kUsed},
      {"made by the console user", {user, nullptr, 0600, 2, 1}, kUsed},
      {"made by root for the console user", {root, user, 0600, 2, 1}, kUsed},
      {"others may read it", {root, nullptr, 0644, 2, 1}, kUsed},
      {"held at 0 by a process that is gone", {user, nullptr, 0600, 2, 0}, kUsed},
      {"never initialised, by the console user", {user, nullptr, 0600, 2, -1}, kUsed},
      {"made by a stranger", {stranger, nullptr, 0600, 2, 1}, kUnused},
      {"given to the console user by a stranger", {stranger, user, 0600, 2, 1}, kUnused},
      {"made by root, given to a stranger", {root, stranger, 0600, 2, 1}, kUnused},
      {"others may alter it", {root, nullptr, 0602, 2, 1}, kUnused},
      {"its group may alter it", {root, nullptr, 0620, 2, 1}, kUnused},
      {"never initialised, by a stranger", {stranger, nullptr, 0600, 2, -1}, kUnused},
      {"another shape, by a stranger", {stranger, nullptr, 0600, 1, 1}, kUnused},
      {"another shape, by root: another program's", {root, nullptr, 0600, 1, 1}, kUnused},
  };
  int projectId = 0xD1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(projectId++);
    const int planted = Plant(key, c.planted);
    ASSERT_NE(planted, -1);
    EXPECT_EQ(UsesPlantedSet(root, key, planted), c.expected);
  }
}

// An unprivileged process uses a console user's lock set that only it and
// root may alter, and removes none, not even its own.
TEST_F(CrossProcessSemaphoreSetTest, UnprivilegedProcessTrustsItselfAndRootAndRemovesNone) {
  Users users;
  if (!FindUsers(users)) SKIP_OUTSIDE_CI() << kNeedsUsers;
  const LocalUser* const root = nullptr;
  const LocalUser* const user = &users.console;
  const LocalUser* const stranger = &users.stranger;
  struct Case {
    const char* name;
    Planted planted;
    int expected;
  };
  // Running as the console user, the process uses a set only when it owns it, the creator is
  // itself or root, and the mode is 0600. A root-owned set, any set a stranger made, or its own
  // set at 0666 is unusable.
  const Case cases[] = {
      {"made by root for it", {root, user, 0600, 2, 1}, kUsed},
      {"made by itself", {user, nullptr, 0600, 2, 1}, kUsed},
      {"made for it, never initialised", {root, user, 0600, 2, -1}, kUsed},
      {"made by root for itself", {root, nullptr, 0600, 2, 1}, kUnused},
      {"made by a stranger, open to all", {stranger, nullptr, 0666, 2, 1}, kUnused},
      {"made by a stranger, held at 0", {stranger, nullptr, 0666, 2, 0}, kUnused},
      {"made by a stranger, never initialised", {stranger, nullptr, 0666, 2, -1}, kUnused},
      {"given to it by a stranger", {stranger, user, 0600, 2, 0}, kUnused},
      {"its own, open to all", {user, nullptr, 0666, 2, 1}, kUnused},
  };
  int projectId = 0xE1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(projectId++);
    const int planted = Plant(key, c.planted);
    ASSERT_NE(planted, -1);
    EXPECT_EQ(UsesPlantedSet(user, key, planted), c.expected);
  }
}

// A set another program left under a machine-wide lock's key, made by
// `planter` as that program makes it (semget with `mode`, then its values
// set), with `lockValue` and, in a set of two, `users` registered. The lock
// is taken with a semop, so that the set reads as initialised.
int PlantMachineWide(const LocalUser& planter, key_t key, int mode, int size, int lockValue,
                     int users) {
  const int made = testing_support::RunAs(planter, [&] {
    const int setId = semget(key, size, IPC_CREAT | IPC_EXCL | mode);
    if (setId == -1) return 1;
    // Every semaphore first gets `users`, and index 0 gets one more than lockValue, so the semop
    // below leaves it at lockValue. For example, lockValue 254 with users 1 gives {255, 1}, then
    // {254, 1}.
    std::vector<unsigned short> values(static_cast<size_t>(size),
                                       static_cast<unsigned short>(users));
    values[0] = static_cast<unsigned short>(lockValue + 1);
    SemaphoreArgument argument{};
    argument.values = values.data();
    sembuf take{0, -1, 0};
    return semctl(setId, 0, SETALL, argument) == 0 && semop(setId, &take, 1) == 0 ? 0 : 1;
  });
  return made == 0 ? semget(key, 0, 0) : -1;
}

// The machine-wide locks serve every user: a lock nobody holds is free for
// any of them, whoever made its set. A set made for one user alone stays as
// its maker left it, also after root's run.
TEST_F(CrossProcessTest, MachineWideLockNobodyHoldsIsFreeForEveryUser) {
  Users users;
  if (!FindUsers(users)) SKIP_OUTSIDE_CI() << kNeedsUsers;
  // Other accounts run here, so they must reach the tmp folder to key their sets.
  OpenTempFolder();
  const LocalUser root{"root", 0, 0};
  struct Case {
    const char* name;
    int projectId;
    const LocalUser* planter;  // of a free set, before the runs; null: none
    int mode;
    int count;  // 1: a SystemLevelMutex; else a NativeLock admitting `count`
    // Of the runs, in turn: the console user, the stranger, root, the
    // console user, the stranger.
    std::vector<int> outcomes;
  };
  // Five runs, in the order of runners below.
  const std::vector<int> allTake(5, kTook);
  // Without a planter, the console user's first run makes the set. The 0666 sets are another
  // program's free marks. The 0600 set made by the console user admits only its maker and root, so
  // the stranger's runs are refused.
  const Case cases[] = {
      {"made by the first user's run", 0xA1, nullptr, 0, 1, allTake},
      {"another program's free mark", 0xA2, &users.stranger, 0666, 1, allTake},
      {"another program's free count lock", 0xA3, &users.stranger, 0666, 255, allTake},
      {"made for one user alone",
       0xA4,
       &users.console,
       0600,
       1,
       {kTook, kRefused, kTook, kTook, kRefused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(c.projectId);
    if (c.planter != nullptr) {
      // A count of 1 plants a one-semaphore mark; a larger count plants a lock and user-count
      // pair, free at the count with no users.
      ASSERT_NE(PlantMachineWide(*c.planter, key, c.mode, c.count == 1 ? 1 : 2, c.count, 0), -1);
    }
    const int id = c.projectId;
    const int count = c.count;
    // A run takes the lock only when IsLocked first calls it free, then releases it, so each run
    // leaves the lock as it found it.
    const auto run = [id, count] {
      if (count == 1) {
        SystemLevelMutex mutex(id);
        return !SystemLevelMutex::IsLocked(id) && mutex.acquireLock() && mutex.releaseLock()
                   ? kTook
                   : kRefused;
      }
      NativeLock lock(id, count, KIVOUtils::LOCK_IN_TEMP_FOLDER);
      return !NativeLock::IsLocked(id, count, KIVOUtils::LOCK_IN_TEMP_FOLDER) &&
                     lock.acquireLock() && lock.releaseLock()
                 ? kTook
                 : kRefused;
    };
    const LocalUser* const runners[] = {&users.console, &users.stranger, &root, &users.console,
                                        &users.stranger};
    // The set as the planter, or the first run, left it.
    int firstId = -1;
    semid_ds first{};
    for (size_t i = 0; i < c.outcomes.size(); ++i) {
      SCOPED_TRACE(std::to_string(i) + ": " + runners[i]->name);
      EXPECT_EQ(testing_support::RunAs(*runners[i], run), c.outcomes[i]);
      // The set's status after the first run, for comparison at the end.
      if (i == 0) first = StatusOf(firstId = semget(key, 0, 0));
    }
    // A count lock's last user removed an unused set; any other stays.
    if (firstId != -1 && semget(key, 0, 0) == firstId) {
      // Reached only when the set still exists under the first run's id.
      const semid_ds last = StatusOf(firstId);
      EXPECT_EQ(last.sem_perm.mode, first.sem_perm.mode) << "no run changes a set it found";
      EXPECT_EQ(last.sem_perm.uid, first.sem_perm.uid);
      EXPECT_EQ(last.sem_perm.gid, first.sem_perm.gid);
    }
  }
}

// A set another program holds under a machine-wide lock's key is held for
// every user and for root, and nobody removes it or changes it: not the
// last user of a count lock, nor when its holder never registered as a user.
TEST_F(CrossProcessTest, SetAnotherProgramHoldsIsHeldForAllAndStays) {
  Users users;
  if (!FindUsers(users)) SKIP_OUTSIDE_CI() << kNeedsUsers;
  OpenTempFolder();
  const LocalUser root{"root", 0, 0};
  struct Case {
    const char* name;
    int projectId;
    int count;  // 1: a SystemLevelMutex; else a NativeLock admitting `count`
    int users;  // registered in a NativeLock's set
  };
  const Case cases[] = {
      {"a deployment workflow's mark", 0xB1, 1, 0},
      {"a count lock with its holder registered", 0xB2, 255, 1},
      {"a count lock whose holder never registered", 0xB3, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const key_t key = TempKey(c.projectId);
    // A mark is one semaphore; a count lock has the lock and a user count.
    const int size = c.count == 1 ? 1 : 2;
    // Held: the lock sits at count - 1 with one share taken, which for the mark is 0.
    const int planted = PlantMachineWide(users.stranger, key, 0666, size, c.count - 1, c.users);
    ASSERT_NE(planted, -1);
    const int id = c.projectId;
    const int count = c.count;
    // The console user and root must both find it held.
    for (const LocalUser* who : {static_cast<const LocalUser*>(&users.console), &root}) {
      SCOPED_TRACE(who->name);
      EXPECT_EQ(testing_support::RunAs(*who,
                                       [id, count] {
                                         const bool held =
                                             count == 1
                                                 ? SystemLevelMutex::IsLocked(id)
                                                 : NativeLock::IsLocked(
                                                       id, count, KIVOUtils::LOCK_IN_TEMP_FOLDER);
                                         return held ? kRefused : kTook;
                                       }),
                kRefused);
      EXPECT_EQ(semget(key, 0, 0), planted) << "the set is still there";
      EXPECT_EQ(ValueAt(key, 0), c.count - 1) << "still held";
      if (size == 2) {
        EXPECT_EQ(ValueAt(key, 1), c.users);
      }
    }
  }
}

TEST_F(BinaryLockTest, LockHeldByALiveProcessIsNotStale) {
  const std::string keyPath = TempFolder();
  const key_t key = Key(keyPath, 0xF5);
  int holding[2];
  int quit[2];
  ASSERT_EQ(pipe(holding), 0);
  ASSERT_EQ(pipe(quit), 0);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    kivo::BinaryLock lock;
    // The child keeps holding the lock until the parent writes to quit.
    char byte = lock.create(keyPath, 0xF5) && lock.wait(kLongWait) ? 'y' : 'n';
    if (write(holding[1], &byte, 1) != 1) _exit(kFailed);
    (void)!read(quit[0], &byte, 1);
    _exit(0);  // still holding: SEM_UNDO gives it back
  }
  char byte = 0;
  ASSERT_EQ(read(holding[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const int setId = semget(key, 0, 0);
  // A lock with a live holder is left alone: OpenOrCreate opens the same set and does not reset
  // its value.
  EXPECT_EQ(SemaphoreSet::OpenOrCreate(key, SemaphoreSet::kBinaryShape), setId);
  EXPECT_EQ(ValueAt(key, SemaphoreSet::kBinaryLock), 0) << "still held";
  ASSERT_EQ(write(quit[1], &byte, 1), 1);
  EXPECT_EQ(ExitCodeOf(pid), 0);
  // Once the child has exited, the value is back at 1.
  EXPECT_EQ(ValueAt(key, SemaphoreSet::kBinaryLock), 1);
  for (int fd : {holding[0], holding[1], quit[0], quit[1]}) close(fd);
}

// The last user of a set takes its lock, with no user left, before it
// removes the set. A user that comes meanwhile waits for the set to go and
// makes the next one: it never registers into the set on its way out.
TEST_F(BinaryLockTest, NeverRegistersIntoASetOnItsWayOut) {
  const std::string keyPath = TempFolder();
  const key_t key = Key(keyPath, 0xF8);
  // The set as its last user leaves it between those two steps.
  const int leaving = semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_NE(leaving, -1);
  // Raising and then taking the lock sets sem_otime and leaves it at 0 with a user count of 0, the
  // state just before removal.
  sembuf made{SemaphoreSet::kBinaryLock, 1, 0};
  sembuf taken{SemaphoreSet::kBinaryLock, -1, 0};
  ASSERT_EQ(semop(leaving, &made, 1), 0);
  ASSERT_EQ(semop(leaving, &taken, 1), 0);
  // The removal comes once a user has registered in the set, or after a
  // while when none does.
  std::thread remover([leaving] {
    const auto until = std::chrono::steady_clock::now() + milliseconds(200);
    // Polls every millisecond, for at most 200 ms.
    while (semctl(leaving, SemaphoreSet::kBinaryUsers, GETVAL) == 0 &&
           std::chrono::steady_clock::now() < until)
      usleep(1000);
    semctl(leaving, 0, IPC_RMID);
  });
  kivo::BinaryLock lock;
  // create must not register into `leaving`; it waits for the removal and makes a fresh set.
  const bool created = lock.create(keyPath, 0xF8);
  remover.join();
  ASSERT_TRUE(created);
  EXPECT_EQ(ValueAt(key, SemaphoreSet::kBinaryUsers), 1) << "registered in the next set";
  EXPECT_TRUE(lock.wait(kLongWait));
  EXPECT_TRUE(lock.release());
  EXPECT_TRUE(lock.finalize());
  EXPECT_FALSE(SetExists(key));
}

// A holder keeps the lock: a wait ends at its bound; after that, waits do not
// block until the lock has been taken again.
template <typename Lock, typename Take>
void ExpectWaitsEndAtTheirBound(Lock& holder, Lock& waiter, Take take) {
  ASSERT_TRUE(take(holder, kLongWait));
  // Cleared so that EAGAIN can only come from the timed-out take.
  errno = 0;
  EXPECT_FALSE(take(waiter, milliseconds(50)));
  EXPECT_EQ(errno, EAGAIN);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(take(waiter, kLongWait)) << "a stuck holder is not waited for again";
  // Under half of kLongWait, that is 30 s, shows that the second take did not block for its whole
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLongWait / 2);
  EXPECT_TRUE(holder.release());
  // After the holder releases, waits block again and succeed.
  EXPECT_TRUE(take(waiter, kLongWait));
  EXPECT_TRUE(waiter.release());
}

TEST_F(BinaryLockTest, WaitEndsAtItsBound) {
  const std::string keyPath = TempFolder();
  Key(keyPath, 0xF6);
  kivo::BinaryLock holder;
  kivo::BinaryLock waiter;
  ASSERT_TRUE(holder.create(keyPath, 0xF6));
  ASSERT_TRUE(waiter.create(keyPath, 0xF6));
  ExpectWaitsEndAtTheirBound(
      holder, waiter, [](kivo::BinaryLock& lock, milliseconds limit) { return lock.wait(limit); });
}

TEST_F(ORVBinarySemaphoreTest, WaitEndsAtItsBound) {
  const std::string keyPath = TempFolder();
  Key(keyPath, 0xF7);
  ORVBinarySemaphore holder;
  ORVBinarySemaphore waiter;
  ASSERT_TRUE(holder.create(keyPath, 0xF7));
  ASSERT_TRUE(waiter.create(keyPath, 0xF7));
  ExpectWaitsEndAtTheirBound(holder, waiter, [](ORVBinarySemaphore& lock, milliseconds limit) {
    return lock.tryWait(limit);
  });
}

TEST_F(SystemLevelMutexTest, WaitUntilReleasedEndsAtItsBound) {
  const int id = 0x232AEF8;
  TempKey(id);
  SystemLevelMutex holder(id);
  ASSERT_TRUE(holder.acquireLock());
  SystemLevelMutex waiter(id);
  // The 50 ms pass with the holder still holding, so the wait returns false.
  EXPECT_FALSE(waiter.waitUntilReleased(milliseconds(50)));
  EXPECT_TRUE(waiter.isLocked()) << "still the holder's";
  EXPECT_TRUE(holder.releaseLock());
  // Once the lock is released, the wait returns at once.
  EXPECT_TRUE(waiter.waitUntilReleased(milliseconds(50)));
  EXPECT_FALSE(waiter.isLocked());
}

}  // namespace
