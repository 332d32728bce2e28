#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/workflow/DeploymentLocks.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/Logger.h"
#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/ORVBinarySemaphore.h"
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
  kHeldAtZero,        // the lock taken for good: hangs or silences a waiter
  kHugeValue,         // the lock admits everybody: bypasses it
  kNeverInitialised,  // made and left: the installer waits for its creator
  kLikeTheUsers,      // given to the console user, held at 0, its creator the attacker
  kOpenToAll,         // free, given to the console user, mode 0666
};

union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

// Makes the set under `lock.key` as `plant` says, with `mode` unless the
// plant names one. Runs as the planter.
bool PlantSet(const LockKey& lock, Plant plant, mode_t mode, const LocalUser& user) {
  const int setId = semget(lock.key, lock.size, IPC_CREAT | IPC_EXCL | static_cast<int>(mode));
  if (setId == -1) return false;
  if (plant == Plant::kNeverInitialised) return true;
  // A semop marks the set initialised, as the installer's creators do.
  sembuf touch{static_cast<unsigned short>(lock.lockIndex), 1, 0};
  if (semop(setId, &touch, 1) != 0) return false;
  std::vector<unsigned short> values(static_cast<size_t>(lock.size), 1);  // users: 1
  unsigned short& value = values[static_cast<size_t>(lock.lockIndex)];
  value = plant == Plant::kHugeValue   ? 32767
          : plant == Plant::kOpenToAll ? static_cast<unsigned short>(lock.freeValue)
                                       : 0;
  SemaphoreArgument argument{};
  argument.values = values.data();
  if (semctl(setId, 0, SETALL, argument) != 0) return false;
  if (plant != Plant::kLikeTheUsers && plant != Plant::kOpenToAll) return true;
  semid_ds status{};
  argument.status = &status;
  status.sem_perm.uid = user.uid;
  status.sem_perm.gid = user.gid;
  status.sem_perm.mode = plant == Plant::kOpenToAll ? 0666 : 0600;
  return semctl(setId, 0, IPC_SET, argument) == 0;
}

void RemoveSets(const std::vector<LockKey>& locks) {
  for (const LockKey& lock : locks) {
    const int setId = semget(lock.key, 0, 0);
    if (setId != -1) semctl(setId, 0, IPC_RMID);
  }
}

// How many of the sets now under the keys `user` could change: set a lock's
// value or remove the set. Runs as that user.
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

// The failures a child reports, one a line, through a pipe; and a pause while
// the parent acts.
class Report {
 public:
  Report(int toParent, int fromParent) : toParent_(toParent), fromParent_(fromParent) {}
  void Expect(bool holds, const std::string& what) {
    if (!holds) Send(what + "\n");
  }
  // Returns once the parent has run its checkpoint.
  void Checkpoint() {
    Send(std::string(1, kCheckpoint) + "\n");
    char done = 0;
    while (read(fromParent_, &done, 1) == -1 && errno == EINTR) {
    }
  }

  static constexpr char kCheckpoint = '\x01';

 private:
  void Send(const std::string& line) { (void)!write(toParent_, line.data(), line.size()); }

  int toParent_;
  int fromParent_;
};

// Runs `body` in a forked child (as `user`, or as root when null) and waits
// for it at most `limit`; a child still running then is killed. When the
// child reaches a checkpoint, `checkpoint` runs here and adds its failures.
// Answers the failures, and "hung" for a child that was killed.
std::vector<std::string> PlayBounded(
    const LocalUser* user, std::chrono::milliseconds limit,
    const std::function<void(Report&)>& body,
    const std::function<std::vector<std::string>()>& checkpoint = [] {
      return std::vector<std::string>();
    }) {
  int up[2];
  int down[2];
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return {"no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    if (user != nullptr && !BecomeUser(*user)) _exit(125);
    Report report(up[1], down[0]);
    body(report);
    _exit(0);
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
      if (line != std::string(1, Report::kCheckpoint)) {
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
    if (!hung && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failures.push_back("crashed");
  }
  if (hung) failures.push_back("hung");
  return failures;
}

// Runs `body` as `user` in a forked child; its exit code, or -1.
int ExitCodeAs(const LocalUser& user, const std::function<int()>& body) {
  return testing_support::RunAs(user, body);
}

size_t LinesHolding(const std::string& path, const std::string& marker) {
  size_t count = 0;
  for (const std::string& line : readLines(path)) count += line.find(marker) != std::string::npos;
  return count;
}

// The stage both plays share: the console user's log folder with its
// "DIZ.log", and every key the installer's locks use there and in /tmp.
struct LockStage {
  explicit LockStage(HostileRoot& root) : logs(root.Home() + "/Library/Logs") {
    const LocalUser& user = root.user();
    root.MakeFolder("Users/" + user.name + "/Library", user.uid, user.gid, 0700);
    root.MakeFolder("Users/" + user.name + "/Library/Logs", user.uid, user.gid, 0700);
    log = logs + "/DIZ.log";
    (void)ExitCodeAs(user, [this] {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      return fd == -1 ? 1 : close(fd);
    });
    const std::string tmp = root.Under("tmp");
    const auto inTmp = [&tmp](int32_t id) { return ftok(tmp.c_str(), id); };
    locks = {
        {"DIZ.log file lock", ftok(log.c_str(), 11), 2, 1, 1},
        {"preferences log flag", ftok(root.Home().c_str(), 0x7fffff9b), 2, 1, 1},
        {"bootstrapper lock", inTmp(DeploymentLocks::kBootstrapperLockId), 1, 0, 1},
        {"REZ lock", inTmp(DeploymentLocks::kRezLockId), 2, 0, 1},
        {"KNAR mark", inTmp(DeploymentLocks::kKnarMarkId), 1, 0, 1},
        {"HD mark", inTmp(DeploymentLocks::kHdMarkId), 1, 0, 1},
        {"TXP mark", inTmp(DeploymentLocks::kTxpMarkId), 2, 0, 255},
        {"OQV installation lock", inTmp(DeploymentLocks::kOqvInstallationLockId), 2, 0, 1},
    };
  }
  ~LockStage() { RemoveSets(locks); }

  // Plants `plant` under every key as `planter`; false when any could not be.
  bool PlantAll(const LocalUser& planter, Plant plant, mode_t mode, const LocalUser& user) const {
    return ExitCodeAs(planter, [&] {
             for (const LockKey& lock : locks) {
               if (!PlantSet(lock, plant, mode, user)) return 1;
             }
             return 0;
           }) == 0;
  }

  std::string logs;
  std::string log;
  std::vector<LockKey> locks;
};

// Played while the installer holds its locks: the stranger tries to change
// the sets in use under the keys.
std::vector<std::string> StrangerAltersNothing(const LockStage& stage, const LocalUser& stranger) {
  const int alterable = ExitCodeAs(stranger, [&stage] { return AlterableSets(stage.locks); });
  if (alterable == 0) return {};
  return {"the stranger could change " + std::to_string(alterable) + " of the sets in use"};
}

// Played while the installer holds its locks: a second installer tries to
// take the same locks.
void SecondInstallerIsRefused(Report& report) {
  const pid_t second = fork();
  if (second == 0) {
    DeploymentLocks other;
    const bool refused =
        other.acquireLocks(false, false).errorCode == 81 && !other.acquireOqvInstallLock();
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  report.Expect(second > 0 && waitpid(second, &status, 0) == second && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0,
                "a second installer took the locks held");
}

// The installer's use of its locks, in one process: takes the deployment
// locks and the preferences log's flag, and writes a log. At the checkpoint
// it holds them all. `usable`: the sets are (or become) ones it may use; else
// its deployment locks must be refused.
void PlayInstaller(const LockStage& stage, const std::string& marker, int expectedError,
                   bool usable, Report& report) {
  DeploymentLocks locks;
  const WorkflowCheckResult acquired = locks.acquireLocks(false, false);
  report.Expect(acquired.errorCode == (usable ? expectedError : 81),
                "deployment locks answered " + std::to_string(acquired.errorCode) + " " +
                    acquired.detailText);
  const bool holding = acquired.passed();
  if (holding) report.Expect(locks.acquireOqvInstallLock(), "installation lock not taken");

  ORVLoggingFileOperationFlag flag;
  if (usable) {
    report.Expect(flag.createFlag(), "preferences log flag not made");
    report.Expect(flag.startFileOperation(), "preferences log flag not taken");
  }

  testing_support::ScopedLogTarget log("planted-locks", stage.logs);
  report.Expect(log.ready(), "log not registered");
  kivo::Logger logger = log.logger();
  for (int i = 0; i < 5; ++i) logger.info("%s %d", marker.c_str(), i);

  report.Checkpoint();
  if (holding) SecondInstallerIsRefused(report);
  flag.endFileOperation();
  flag.finalizeFlag();
  locks.releaseLocks(false);
}

// Root never waits long on a lock: a planted set costs it a fraction of this.
constexpr std::chrono::milliseconds kRootLimit{8000};

}  // namespace

// The stranger, and the console user, leave semaphore sets under the keys of
// root's locks before root runs. Root must neither hang nor go silent, must
// use no set the stranger can change, and must keep excluding a second
// installer.
void PlayPlantedLockSets(HostileRoot& root) {
  struct Case {
    const char* name;
    bool byStranger;  // else by the console user
    Plant plant;
    int expectedError;  // of root's acquireLocks
  };
  const Case cases[] = {
      {"stranger: held at 0", true, Plant::kHeldAtZero, 0},
      {"stranger: huge value", true, Plant::kHugeValue, 0},
      {"stranger: never initialised", true, Plant::kNeverInitialised, 0},
      {"stranger: looks like the user's", true, Plant::kLikeTheUsers, 0},
      {"stranger: user's owner, open to all", true, Plant::kOpenToAll, 0},
      // The user's own marks count: a TXP held by the user is the user's
      // application manager at work (count 255, so no holder can be told).
      {"user: held at 0, planter gone", false, Plant::kHeldAtZero, 82},
      {"user: huge value", false, Plant::kHugeValue, 0},
      {"user: open to all", false, Plant::kOpenToAll, 0},
  };
  LockStage stage(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveSets(stage.locks);
    ASSERT_TRUE(
        stage.PlantAll(c.byStranger ? root.stranger() : root.user(), c.plant, 0600, root.user()));
    const std::string marker = std::string("planted <") + c.name + ">";
    for (const std::string& failure : PlayBounded(
             nullptr, kRootLimit,
             [&](Report& report) { PlayInstaller(stage, marker, c.expectedError, true, report); },
             [&] { return StrangerAltersNothing(stage, root.stranger()); }))
      ADD_FAILURE() << failure;
    EXPECT_EQ(LinesHolding(stage.log, marker), 5u) << "root's lines were dropped";
  }
}

// The stranger leaves sets under the keys of the console user's locks; the
// user then runs the installer without privileges. Sets it cannot trust nor
// remove leave its logs written (never silenced, never hung) and its
// deployment locks refused (never bypassed).
void PlayPlantedLockSetsUserRun(HostileRoot& root) {
  struct Case {
    const char* name;
    Plant plant;
    // The user may remove what the stranger gave it, and makes its own sets.
    bool given;
  };
  const Case cases[] = {
      {"held at 0", Plant::kHeldAtZero, false},
      {"huge value", Plant::kHugeValue, false},
      {"never initialised", Plant::kNeverInitialised, false},
      {"looks like the user's", Plant::kLikeTheUsers, true},
      {"user's owner, open to all", Plant::kOpenToAll, true},
  };
  LockStage stage(root);
  const std::string preferencesLog = stage.logs + "/Quorvane/OQV/RZApp.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveSets(stage.locks);
    // Mode 0666, so that the user can reach the sets the stranger keeps.
    ASSERT_TRUE(stage.PlantAll(root.stranger(), c.plant, 0666, root.user()));
    const std::string marker = std::string("user run <") + c.name + ">";
    for (const std::string& failure : PlayBounded(
             &root.user(), kRootLimit,
             [&](Report& report) {
               PlayInstaller(stage, marker, 0, c.given, report);
               Logger::getInstance()->setLogLevel(4, marker.c_str(), nullptr);
             },
             [&] {
               // The stranger's own sets, which the user does not use, stay his.
               return c.given ? StrangerAltersNothing(stage, root.stranger())
                              : std::vector<std::string>();
             }))
      ADD_FAILURE() << failure;
    EXPECT_EQ(LinesHolding(stage.log, marker), 5u) << "the user's lines were dropped";
    EXPECT_EQ(LinesHolding(preferencesLog, marker), 2u)
        << "the preferences log's lines were dropped";
  }
}

}  // namespace hostile
