#include "foundation/utils/SemaphoreSet.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "foundation/utils/ConsoleUser.h"

namespace KIVOUtils {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// The caller defines semctl's fourth argument on Linux.
union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

// A maker runs its initialising semop right after its semget; a second covers
// that step on a loaded machine. A set still not initialised by then was left
// by a maker that died between the two, or planted, and is unfit.
constexpr milliseconds kInitialisationWait{1000};
constexpr milliseconds kInitialisationPoll{5};
// Looking up a key races processes that make, remove or plant sets under it;
// a key still contested after these few turns (each waiting at most
// kInitialisationWait) answers as a failure.
constexpr int kAttempts = 4;
constexpr int kMaxValue = 32767;          // SEMVMX
constexpr int kMode = 0600;               // of every set made here
constexpr mode_t kOthersMayAlter = 0022;  // the alter bits of group and others

// The outcome of one look at a key.
enum class Turn { kReady, kAbsent, kUnusable, kAgain };

bool Vanished(int error) { return error == EIDRM || error == EINVAL; }

bool ValidShape(const SemaphoreSet::Shape& shape) {
  return shape.size >= 1 && shape.lockIndex >= 0 && shape.lockIndex < shape.size &&
         shape.initialValue >= 1 && shape.initialValue <= kMaxValue;
}

bool Stat(int setId, semid_ds& status) {
  SemaphoreArgument argument{};
  argument.status = &status;
  return semctl(setId, 0, IPC_STAT, argument) == 0;
}

// The console user's ids, when one is signed in and is not root.
bool ConsoleIds(uid_t& uid, gid_t& gid) {
  std::string name;
  return ConsoleUser::Get(name, uid, gid) && uid != 0;
}

// Who may own or have made a set this process uses: root, and the console
// user for a root process or this process's own user otherwise.
bool TrustedUser(uid_t uid) {
  if (uid == 0) return true;
  const uid_t self = geteuid();
  if (self != 0) return uid == self;
  uid_t console = 0;
  gid_t ignored = 0;
  return ConsoleIds(console, ignored) && uid == console;
}

bool ProcessGone(pid_t pid) { return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH; }

// Whether no untrusted user can alter the set. Its creator keeps the
// owner's rights whoever the owner is now.
bool Trusted(const semid_ds& status) {
  return TrustedUser(status.sem_perm.uid) && TrustedUser(status.sem_perm.cuid) &&
         (status.sem_perm.mode & kOthersMayAlter) == 0;
}

// Whether a trusted set of the lock's shape holds values the lock can have.
bool Sound(int setId, const semid_ds& status, const SemaphoreSet::Shape& shape) {
  const int value = semctl(setId, shape.lockIndex, GETVAL);
  if (value < 0 || value > shape.initialValue) return false;
  // A binary lock at 0 is held by the process that changed it last, and
  // holders take it with SEM_UNDO, so one that dies gives it back: when that
  // process is gone, the value was set by hand. (A holder in another pid
  // namespace reads as pid 0 and counts as alive.)
  if (shape.initialValue != 1 || value != 0 || status.sem_otime == 0) return true;
  const pid_t last = semctl(setId, shape.lockIndex, GETPID);
  if (!ProcessGone(last)) return true;
  // Its holder may have released it and ended after the value was read:
  // only a lock still at 0, last changed by that gone process, is unsound.
  return semctl(setId, shape.lockIndex, GETVAL) != 0 ||
         semctl(setId, shape.lockIndex, GETPID) != last;
}

bool WaitUntilInitialised(int setId) {
  const auto deadline = steady_clock::now() + kInitialisationWait;
  for (;;) {
    semid_ds status{};
    if (!Stat(setId, status)) return false;
    if (status.sem_otime != 0) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kInitialisationPoll);
  }
}

// One look at the set under `key`: a fit one is ready; an unfit one is
// removed when this process may (then look again), else unusable.
Turn Inspect(key_t key, const SemaphoreSet::Shape& shape, int& setId) {
  setId = -1;
  const int found = semget(key, 0, 0);
  if (found == -1) return errno == ENOENT ? Turn::kAbsent : Turn::kUnusable;
  semid_ds status{};
  bool fit = false;
  if (Stat(found, status)) {
    const bool trusted = Trusted(status);
    // A trusted set of another shape is another program's, under a key ftok
    // gave it too: left alone.
    if (trusted && status.sem_nsems != static_cast<decltype(status.sem_nsems)>(shape.size))
      return Turn::kUnusable;
    fit = trusted && Sound(found, status, shape);
    // Its maker may be initialising it right now.
    if (fit && status.sem_otime == 0) {
      if (WaitUntilInitialised(found)) return Turn::kAgain;
      fit = false;
    }
  } else if (Vanished(errno)) {
    return Turn::kAgain;
  }  // else this process may not even read it: another user's, unfit
  if (fit) {
    setId = found;
    return Turn::kReady;
  }
  if (semctl(found, 0, IPC_RMID) == 0 || Vanished(errno)) return Turn::kAgain;
  return Turn::kUnusable;
}

// A root process makes sets for the console user, whose unprivileged runs use
// them too; root itself may use any set.
bool GiveToConsoleUser(int setId) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() != 0 || !ConsoleIds(uid, gid)) return true;
  semid_ds status{};
  status.sem_perm.uid = uid;
  status.sem_perm.gid = gid;
  status.sem_perm.mode = kMode;
  SemaphoreArgument argument{};
  argument.status = &status;
  return semctl(setId, 0, IPC_SET, argument) == 0;
}

// Makes the set exclusively, gives it away and initialises it; -1 with errno
// EEXIST when another process made it first.
int CreateExclusively(key_t key, const SemaphoreSet::Shape& shape) {
  const int setId = semget(key, shape.size, IPC_CREAT | IPC_EXCL | kMode);
  if (setId == -1) return -1;
  if (!GiveToConsoleUser(setId) ||
      !SemaphoreSet::Change(setId, shape.lockIndex, shape.initialValue, 0)) {
    const int saved = errno;
    semctl(setId, 0, IPC_RMID);
    errno = saved;
    return -1;
  }
  return setId;
}

}  // namespace

key_t SemaphoreSet::MakeKey(const std::string& path, int projectId) {
  if (path.empty()) return -1;
  return ftok(path.c_str(), projectId);
}

SemaphoreSet::Lookup SemaphoreSet::Open(key_t key, const Shape& shape, int& setId) {
  setId = -1;
  // No set can be keyed by a path that does not exist.
  if (key == -1) return Lookup::kAbsent;
  if (!ValidShape(shape)) return Lookup::kUnusable;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (Inspect(key, shape, setId)) {
      case Turn::kReady:
        return Lookup::kReady;
      case Turn::kAbsent:
        return Lookup::kAbsent;
      case Turn::kUnusable:
        return Lookup::kUnusable;
      case Turn::kAgain:
        break;
    }
  }
  return Lookup::kUnusable;
}

int SemaphoreSet::OpenOrCreate(key_t key, const Shape& shape, bool* created) {
  if (created != nullptr) *created = false;
  if (key == -1 || !ValidShape(shape)) return -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int setId = -1;
    const Turn turn = Inspect(key, shape, setId);
    if (turn == Turn::kReady) return setId;
    if (turn == Turn::kUnusable) return -1;
    if (turn == Turn::kAgain) continue;
    setId = CreateExclusively(key, shape);
    if (setId != -1) {
      if (created != nullptr) *created = true;
      return setId;
    }
    // Another process made one since we looked, or removed ours before we
    // initialised it: look again.
    if (errno != EEXIST && !Vanished(errno)) return -1;
  }
  return -1;
}

int SemaphoreSet::OpenOrCreateAndRegister(key_t key, const Shape& shape, int userIndex, int flags) {
  if (userIndex < 0 || userIndex >= shape.size) return -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool created = false;
    const int setId = OpenOrCreate(key, shape, &created);
    if (setId == -1) return -1;
    if (Change(setId, userIndex, 1, flags)) return setId;
    if (created) {
      semctl(setId, 0, IPC_RMID);
      return -1;
    }
    // Its last user removed the set we opened: make or open the next one.
    if (!Vanished(errno)) return -1;
  }
  return -1;
}

int SemaphoreSet::OpenBinaryLockSet(const std::string& path, int projectId, int userFlags) {
  const key_t key = MakeKey(path, projectId);
  if (key == -1) return -1;
  return OpenOrCreateAndRegister(key, kBinaryShape, kBinaryUsers, userFlags);
}

bool SemaphoreSet::Change(int setId, int index, int delta, int flags) {
  if (setId == -1 || index < 0 || delta < -kMaxValue || delta > kMaxValue) return false;
  sembuf operation{};
  operation.sem_num = static_cast<unsigned short>(index);
  operation.sem_op = static_cast<short>(delta);
  operation.sem_flg = static_cast<short>(flags);
  int done;
  do {
    done = semop(setId, &operation, 1);
  } while (done == -1 && errno == EINTR);
  return done == 0;
}

bool SemaphoreSet::Take(int setId, int index, milliseconds limit) {
  if (limit <= milliseconds::zero()) return Change(setId, index, -1, SEM_UNDO | IPC_NOWAIT);
  if (setId == -1 || index < 0) return false;
  sembuf operation{};
  operation.sem_num = static_cast<unsigned short>(index);
  operation.sem_op = -1;
  operation.sem_flg = SEM_UNDO;
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<nanoseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) {
      errno = EAGAIN;
      return false;
    }
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left / 1000000000);
    wait.tv_nsec = static_cast<long>(left % 1000000000);
    if (semtimedop(setId, &operation, 1, &wait) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int SemaphoreSet::Value(int setId, int index) {
  if (setId == -1) return -1;
  return semctl(setId, index, GETVAL);
}

bool SemaphoreSet::Remove(int setId) {
  if (setId == -1) return false;
  return semctl(setId, 0, IPC_RMID) == 0;
}

}  // namespace KIVOUtils
