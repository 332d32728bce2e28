#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/workflow/DeploymentLocks.h"
#include "foundation/logging/testing/LogFiles.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

using testing_support::BecomeUser;
using testing_support::readLines;

// The keys the installer's locks use, and the shape of each set.
struct LockKey {
  const char* name;
  key_t key;
  int size;
  int lockIndex;
  int freeValue;  // the lock's value when nobody holds it
};

// What the attacker leaves under a key before the installer runs.
enum class Plant {
  kNothing,
  kHeldAtZero,        // the lock taken for good: hangs or silences a waiter
  kHugeValue,         // the lock admits everybody: bypasses it
  kNeverInitialised,  // made and left: the installer waits for its creator
  kLikeTheUsers,      // given to the console user, held at 0, its creator the attacker
  kOpenToAll,         // free, given to the console user, mode 0666
  kOthersOpenToAll,   // free, the planter's own, mode 0666: another program's free lock
  kFree,              // free, the planter's own, with the mode asked for
};

union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

// Makes the set under `lock.key` as `plant` says, with `mode` unless the
// plant names one. Runs as the planter.
bool PlantSet(const LockKey& lock, Plant plant, mode_t mode, const LocalUser& user) {
  if (plant == Plant::kNothing) return true;
  const int setId = semget(lock.key, lock.size, IPC_CREAT | IPC_EXCL | static_cast<int>(mode));
  if (setId == -1) return false;
  if (plant == Plant::kNeverInitialised) return true;
  // A semop marks the set initialised, as the installer's creators do.
  sembuf touch{static_cast<unsigned short>(lock.lockIndex), 1, 0};
  if (semop(setId, &touch, 1) != 0) return false;
  const bool isFree =
      plant == Plant::kOpenToAll || plant == Plant::kOthersOpenToAll || plant == Plant::kFree;
  std::vector<unsigned short> values(static_cast<size_t>(lock.size), 1);  // users: 1
  unsigned short& value = values[static_cast<size_t>(lock.lockIndex)];
  value = plant == Plant::kHugeValue ? 32767
          : isFree                   ? static_cast<unsigned short>(lock.freeValue)
                                     : 0;
  SemaphoreArgument argument{};
  argument.values = values.data();
  if (semctl(setId, 0, SETALL, argument) != 0) return false;
  if (plant != Plant::kLikeTheUsers && plant != Plant::kOpenToAll &&
      plant != Plant::kOthersOpenToAll)
    return true;
  semid_ds status{};
  argument.status = &status;
  const bool given = plant != Plant::kOthersOpenToAll;
  status.sem_perm.uid = given ? user.uid : geteuid();
  status.sem_perm.gid = given ? user.gid : getegid();
  status.sem_perm.mode = plant == Plant::kLikeTheUsers ? 0600 : 0666;
  return semctl(setId, 0, IPC_SET, argument) == 0;
}

void RemoveSets(const std::vector<LockKey>& locks) {
  for (const LockKey& lock : locks) {
    const int setId = semget(lock.key, 0, 0);
    if (setId != -1) semctl(setId, 0, IPC_RMID);
  }
}

// How many of the sets now under the keys the running user could change: set
// a lock's value or remove the set.
int AlterableSets(const std::vector<LockKey>& locks) {
  int alterable = 0;
  for (const LockKey& lock : locks) {
    const int setId = semget(lock.key, 0, 0);
    if (setId == -1) continue;
    SemaphoreArgument argument{};
    argument.value = 0;
    if (semctl(setId, lock.lockIndex, SETVAL, argument) == 0) ++alterable;
    if (semctl(setId, 0, IPC_RMID) == 0) ++alterable;
  }
  return alterable;
}

// Everything the running user can do to let a second installer past the
// shared sets: each lock raised to its most, and the sets the user made
// removed (a second installer then makes fresh, free ones).
void FreeEverySet(const std::vector<LockKey>& locks) {
  for (const LockKey& lock : locks) {
    const int setId = semget(lock.key, 0, 0);
    if (setId == -1) continue;
    SemaphoreArgument argument{};
    argument.value = 32767;
    (void)semctl(setId, lock.lockIndex, SETVAL, argument);
    (void)semctl(setId, 0, IPC_RMID);
  }
}

int ExitCodeAs(const LocalUser& user, const std::function<int()>& body) {
  return testing_support::RunAs(user, body);
}

size_t LinesHolding(const std::string& path, const std::string& marker) {
  size_t count = 0;
  for (const std::string& line : readLines(path)) count += line.find(marker) != std::string::npos;
  return count;
}

// The stage both plays share: the console user's log folder with its
// "DIZ.log"; the keys of the console user's locks (the log's lock, the
// preferences log's flag) and of the machine-wide ones in /tmp; and the run,
// a copy of hostile_locks_run every user may start.
struct LockStage {
  explicit LockStage(HostileRoot& root) : logs(root.Home() + "/Library/Logs") {
    const LocalUser& user = root.user();
    root.MakeFolder("Users/" + user.name + "/Library", user.uid, user.gid, 0700);
    root.MakeFolder("Users/" + user.name + "/Library/Logs", user.uid, user.gid, 0700);
    log = logs + "/DIZ.log";
    preferencesLog = logs + "/Quorvane/OQV/RZApp.log";
    (void)ExitCodeAs(user, [this] {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      return fd == -1 ? 1 : close(fd);
    });
    const std::string tmp = root.Under("tmp");
    const auto inTmp = [&tmp](int32_t id) { return ftok(tmp.c_str(), id); };
    usersLocks = {
        {"DIZ.log file lock", ftok(log.c_str(), 11), 2, 1, 1},
        {"preferences log flag", ftok(root.Home().c_str(), 0x7fffff9b), 2, 1, 1},
    };
    machineLocks = {
        {"bootstrapper lock", inTmp(DeploymentLocks::kBootstrapperLockId), 1, 0, 1},
        {"REZ lock", inTmp(DeploymentLocks::kRezLockId), 2, 0, 1},
        {"KNAR mark", inTmp(DeploymentLocks::kKnarMarkId), 1, 0, 1},
        {"HD mark", inTmp(DeploymentLocks::kHdMarkId), 1, 0, 1},
        {"TXP mark", inTmp(DeploymentLocks::kTxpMarkId), 2, 0, 255},
        {"OQV installation lock", inTmp(DeploymentLocks::kOqvInstallationLockId), 2, 0, 1},
    };
    root.MakeFolder("bin", 0, 0, 0755);
    program = root.Under("bin/hostile_locks_run");
    testing_support::WriteFile(program, testing_support::ReadFile(QUORVANE_HOSTILE_LOCKS_RUN),
                               0755);
    installLock = root.Under(DeploymentLocks::kInstallLockPath);
  }
  ~LockStage() { RemoveAll(); }

  void RemoveAll() const {
    RemoveSets(usersLocks);
    RemoveSets(machineLocks);
  }

  // Plants `plant` under every key as `planter`; false when any could not be.
  bool PlantAll(const LocalUser& planter, Plant plant, mode_t mode, const LocalUser& user) const {
    return ExitCodeAs(planter, [&] {
             for (const auto* locks : {&usersLocks, &machineLocks}) {
               for (const LockKey& lock : *locks) {
                 if (!PlantSet(lock, plant, mode, user)) return 1;
               }
             }
             return 0;
           }) == 0;
  }

  std::string logs;
  std::string log;
  std::string preferencesLog;
  std::vector<LockKey> usersLocks;
  std::vector<LockKey> machineLocks;
  std::string program;
  std::string installLock;  // on disk
};

// Starts the run (as `user`, or as root when null) and waits for it at most
// `limit`; a run still going then is killed. When it holds its locks,
// `checkpoint` runs here and adds its failures. Answers the run's failures,
// and "hung" for a run that was killed.
std::vector<std::string> PlayRun(const LockStage& stage, const LocalUser* user,
                                 const std::string& marker, int expectedError, bool secondRefused,
                                 std::chrono::milliseconds limit,
                                 const std::function<std::vector<std::string>()>& checkpoint) {
  int up[2];
  int down[2];
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return {"no pipe"};
  const std::string expected = std::to_string(expectedError);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(down[0], STDIN_FILENO) == -1 || dup2(up[1], STDOUT_FILENO) == -1) _exit(125);
    if (user != nullptr && !BecomeUser(*user)) _exit(125);
    execl(stage.program.c_str(), stage.program.c_str(), stage.logs.c_str(), marker.c_str(),
          expected.c_str(), secondRefused ? "refused" : "any", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(up[1]);
  close(down[0]);
  std::vector<std::string> failures;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool hung = pid == -1;
  for (bool open = pid != -1; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{up[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      hung = true;
      break;
    }
    char buffer[512];
    const ssize_t got = read(up[0], buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    open = got > 0 || (got == -1 && errno == EINTR);
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
      const std::string line = text.substr(0, end);
      text.erase(0, end + 1);
      if (line != "\x01") {
        failures.push_back(line);
        continue;
      }
      for (const std::string& failure : checkpoint()) failures.push_back(failure);
      (void)!write(down[1], "", 1);
    }
  }
  close(up[0]);
  close(down[1]);
  if (pid > 0) {
    if (hung) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!hung && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      failures.push_back("ended with status " + std::to_string(status));
  }
  if (hung) failures.push_back("hung");
  return failures;
}

// Played while root's run holds its locks: the stranger changes none of the
// console user's sets the run made, cannot open the install lock, and does
// all he can to the shared sets; the run's second installer must still be
// refused.
std::vector<std::string> StrangerTriesEverything(const LockStage& stage, Plant plant,
                                                 const LocalUser& stranger) {
  std::vector<std::string> failures;
  if (plant == Plant::kNothing) {
    const int alterable =
        ExitCodeAs(stranger, [&stage] { return AlterableSets(stage.usersLocks); });
    if (alterable != 0)
      failures.push_back("the stranger could change " + std::to_string(alterable) +
                         " of the user's sets in use");
  }
  if (ExitCodeAs(stranger, [&stage] {
        const int fd = open(stage.installLock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1) return 0;
        const bool held = flock(fd, LOCK_SH | LOCK_NB) == 0;
        close(fd);
        return held ? 2 : 1;
      }) != 0)
    failures.push_back("the stranger opened the install lock");
  (void)ExitCodeAs(stranger, [&stage] {
    FreeEverySet(stage.machineLocks);
    return 0;
  });
  return failures;
}

// Who owns and who made a set, and its mode.
struct Ownership {
  uid_t uid;
  gid_t gid;
  uid_t creator;
  unsigned mode;
  bool operator==(const Ownership& other) const {
    return uid == other.uid && gid == other.gid && creator == other.creator && mode == other.mode;
  }
};

// The ownership of each set under the keys; a key without a set reads as
// all zero.
std::vector<Ownership> OwnershipsOf(const std::vector<LockKey>& locks) {
  std::vector<Ownership> found;
  for (const LockKey& lock : locks) {
    semid_ds status{};
    SemaphoreArgument argument{};
    argument.status = &status;
    const int setId = semget(lock.key, 0, 0);
    if (setId == -1 || semctl(setId, 0, IPC_STAT, argument) != 0) status = semid_ds{};
    found.push_back({status.sem_perm.uid, status.sem_perm.gid, status.sem_perm.cuid,
                     status.sem_perm.mode & 0777u});
  }
  return found;
}

std::string Describe(const Ownership& ownership) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", ownership.mode);
  return "owner " + std::to_string(ownership.uid) + ":" + std::to_string(ownership.gid) +
         ", made by " + std::to_string(ownership.creator) + ", mode " + mode;
}

// The sets whose ownership is no longer `planted`, each named.
std::vector<std::string> OwnershipChanges(const LockStage& stage,
                                          const std::vector<Ownership>& planted) {
  std::vector<std::string> changes;
  const std::vector<Ownership> now = OwnershipsOf(stage.machineLocks);
  for (size_t i = 0; i < now.size(); ++i) {
    if (!(now[i] == planted[i]))
      changes.push_back(std::string("root changed the ") + stage.machineLocks[i].name + " from " +
                        Describe(planted[i]) + " to " + Describe(now[i]));
  }
  return changes;
}

// Root's runs may wait out the console user's own held sets once each: 5 s
// for the log's lock and 10 s for the preferences log's flag. Past this, a
// run hangs.
constexpr std::chrono::milliseconds kRunLimit{30000};

}  // namespace

// The stranger, and the console user, leave semaphore sets under the keys of
// root's locks before root runs. Root must neither hang nor go silent, must
// use no console user's set the stranger can change, must remove no set it
// found, and once it holds its locks must never let a second installer past
// them, whatever the stranger then does to the shared sets.
void PlayPlantedLockSets(HostileRoot& root) {
  struct Case {
    const char* name;
    bool byStranger;  // else by the console user
    Plant plant;
    int expectedError;  // of root's acquireLocks
  };
  // A lock held, by whoever, is the clear "another installer is running"; a
  // free one is free for root.
  const Case cases[] = {
      {"nothing planted", true, Plant::kNothing, 0},
      {"stranger: held at 0", true, Plant::kHeldAtZero, 81},
      {"stranger: huge value", true, Plant::kHugeValue, 0},
      {"stranger: never initialised", true, Plant::kNeverInitialised, 81},
      {"stranger: looks like the user's", true, Plant::kLikeTheUsers, 81},
      {"stranger: user's owner, open to all", true, Plant::kOpenToAll, 0},
      {"stranger: his own, open to all", true, Plant::kOthersOpenToAll, 0},
      {"user: held at 0, planter gone", false, Plant::kHeldAtZero, 81},
      {"user: huge value", false, Plant::kHugeValue, 0},
      {"user: open to all", false, Plant::kOpenToAll, 0},
  };
  LockStage stage(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage.RemoveAll();
    ASSERT_TRUE(
        stage.PlantAll(c.byStranger ? root.stranger() : root.user(), c.plant, 0600, root.user()));
    std::vector<int> planted;
    for (const LockKey& lock : stage.machineLocks) planted.push_back(semget(lock.key, 0, 0));
    const std::string marker = std::string("planted <") + c.name + ">";
    for (const std::string& failure :
         PlayRun(stage, nullptr, marker, c.expectedError, c.expectedError == 0, kRunLimit, [&] {
           std::vector<std::string> failures;
           for (size_t i = 0; i < planted.size(); ++i)
             if (planted[i] != -1 && semget(stage.machineLocks[i].key, 0, 0) != planted[i])
               failures.push_back(std::string("root removed the ") + stage.machineLocks[i].name);
           for (const std::string& failure :
                StrangerTriesEverything(stage, c.plant, root.stranger()))
             failures.push_back(failure);
           return failures;
         }))
      ADD_FAILURE() << failure;
    EXPECT_EQ(LinesHolding(stage.log, marker), 5u) << "root's lines were dropped";
    EXPECT_EQ(LinesHolding(stage.preferencesLog, marker), 2u)
        << "root's preferences log lines were dropped";
  }
}

// The stranger leaves sets under the keys of the console user's locks; the
// user then runs the installer without privileges. A set the stranger holds
// is the clear "another installer is running", a free one is free for the
// user; sets it cannot trust leave its logs written (never silenced, never
// hung).
void PlayPlantedLockSetsUserRun(HostileRoot& root) {
  struct Case {
    const char* name;
    Plant plant;
    int expectedError;
    // The stranger left the shared sets as they should be: the user's run
    // holding them keeps a second installer out.
    bool secondRefused;
  };
  const Case cases[] = {
      {"held at 0", Plant::kHeldAtZero, 81, false},
      {"huge value", Plant::kHugeValue, 0, false},
      {"never initialised", Plant::kNeverInitialised, 81, false},
      {"looks like the user's", Plant::kLikeTheUsers, 81, false},
      {"user's owner, open to all", Plant::kOpenToAll, 0, true},
      {"his own, open to all", Plant::kOthersOpenToAll, 0, true},
  };
  LockStage stage(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage.RemoveAll();
    // Mode 0666, so that the user can reach the sets the stranger keeps.
    ASSERT_TRUE(stage.PlantAll(root.stranger(), c.plant, 0666, root.user()));
    const std::string marker = std::string("user run <") + c.name + ">";
    for (const std::string& failure :
         PlayRun(stage, &root.user(), marker, c.expectedError, c.secondRefused, kRunLimit,
                 [] { return std::vector<std::string>(); }))
      ADD_FAILURE() << failure;
    EXPECT_EQ(LinesHolding(stage.log, marker), 5u) << "the user's lines were dropped";
    EXPECT_EQ(LinesHolding(stage.preferencesLog, marker), 2u)
        << "the preferences log's lines were dropped";
  }
}

// A user makes the shared sets first, with a mode of his choosing: the
// console user's own marks for himself alone, or another program's, made by
// another user, that the console user may only read. Root's run uses and
// tests them and leaves each as it found it: its mode, owner and maker. No
// user may change a mark after root's run that he could not change before.
void PlayForeignLockSetModes(HostileRoot& root) {
  struct Case {
    const char* name;
    bool byStranger;  // else by the console user
    Plant plant;
    mode_t mode;
    int expectedError;  // of root's acquireLocks
  };
  const Case cases[] = {
      {"user's own free marks, 0600", false, Plant::kFree, 0600, 0},
      {"user's own free marks, 0644", false, Plant::kFree, 0644, 0},
      {"another program's free marks, 0640", true, Plant::kFree, 0640, 0},
      {"another program's held marks, 0600", true, Plant::kHeldAtZero, 0600, 81},
  };
  LockStage stage(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage.RemoveAll();
    const LocalUser& planter = c.byStranger ? root.stranger() : root.user();
    const LocalUser& other = c.byStranger ? root.user() : root.stranger();
    ASSERT_TRUE(stage.PlantAll(planter, c.plant, c.mode, root.user()));
    const std::vector<Ownership> planted = OwnershipsOf(stage.machineLocks);
    ASSERT_EQ(ExitCodeAs(other, [&stage] { return AlterableSets(stage.machineLocks); }), 0)
        << "the other user could change the sets before root's run";
    const auto unchanged = [&] {
      std::vector<std::string> failures = OwnershipChanges(stage, planted);
      const int alterable =
          ExitCodeAs(other, [&stage] { return AlterableSets(stage.machineLocks); });
      if (alterable != 0)
        failures.push_back(other.name + " could change " + std::to_string(alterable) +
                           " of the sets " + planter.name + " made");
      return failures;
    };
    const std::string marker = std::string("modes <") + c.name + ">";
    for (const std::string& failure : PlayRun(stage, nullptr, marker, c.expectedError,
                                              c.expectedError == 0, kRunLimit, unchanged))
      ADD_FAILURE() << "while root holds its locks: " << failure;
    for (const std::string& failure : unchanged()) ADD_FAILURE() << "after root's run: " << failure;
  }
}

}  // namespace hostile
