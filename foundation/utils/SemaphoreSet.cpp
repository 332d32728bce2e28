#include "foundation/utils/SemaphoreSet.h"

#include <sys/ipc.h>
#include <sys/sem.h>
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
// that step on a loaded machine. A lock still at 0 by then was left by a maker
// that died between the two, or planted: it reads as held.
constexpr milliseconds kInitialisationWait{1000};
constexpr milliseconds kInitialisationPoll{5};
// Looking up a key races processes that make and remove sets under it: each
// turn that loses such a race looks again, until this bound. A key still
// contested by then (a set left half made, say) answers as a failure.
constexpr milliseconds kContestedKeyWait{2000};
// How long a registrant waits before it looks again at a set whose last
// user is removing it.
constexpr milliseconds kRemovalPoll{1};
constexpr int kMaxValue = 32767;           // SEMVMX
constexpr mode_t kEveryoneMode = 0666;     // of the machine-wide locks' sets
constexpr mode_t kConsoleUserMode = 0600;  // of the console user's locks' sets
constexpr mode_t kOthersMayAlter = 0022;   // the alter bits of group and others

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

// Who may own or have made a console user's lock set this process uses:
// root, and the console user for a root process or this process's own user
// otherwise.
bool TrustedUser(uid_t uid) {
  if (uid == 0) return true;
  const uid_t self = geteuid();
  if (self != 0) return uid == self;
  uid_t console = 0;
  gid_t ignored = 0;
  return ConsoleIds(console, ignored) && uid == console;
}

// Whether no untrusted user can alter the set. Its creator keeps the
// owner's rights whoever the owner is now.
bool Trusted(const semid_ds& status) {
  return TrustedUser(status.sem_perm.uid) && TrustedUser(status.sem_perm.cuid) &&
         (status.sem_perm.mode & kOthersMayAlter) == 0;
}

// Waits until the set's lock is no longer the 0 of a set that no semop has
// touched; false when it vanished meanwhile.
bool WaitUntilInitialised(int setId, int lockIndex) {
  const auto deadline = steady_clock::now() + kInitialisationWait;
  for (;;) {
    semid_ds status{};
    if (!Stat(setId, status)) return !Vanished(errno);
    if (status.sem_otime != 0 || semctl(setId, lockIndex, GETVAL) != 0) return true;
    if (steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kInitialisationPoll);
  }
}

// One look at the set under `key`; nothing found is removed.
Turn Inspect(key_t key, const SemaphoreSet::Shape& shape, int& setId) {
  setId = -1;
  const int found = semget(key, 0, 0);
  if (found == -1) return errno == ENOENT ? Turn::kAbsent : Turn::kUnusable;
  semid_ds status{};
  // A set this process may not even read is another user's.
  if (!Stat(found, status)) return Vanished(errno) ? Turn::kAgain : Turn::kUnusable;
  // One of another size is another program's, under a key ftok gave it too.
  if (status.sem_nsems != static_cast<decltype(status.sem_nsems)>(shape.size))
    return Turn::kUnusable;
  const bool everyone = shape.users == SemaphoreSet::Users::kEveryone;
  if (!everyone && !Trusted(status)) return Turn::kUnusable;
  // Its maker may be initialising it right now.
  if (status.sem_otime == 0 && !WaitUntilInitialised(found, shape.lockIndex)) return Turn::kAgain;
  setId = found;
  return Turn::kReady;
}

// A root process makes a console user's lock set for that user, whose
// unprivileged runs use it too.
bool GiveToConsoleUser(int setId) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() != 0 || !ConsoleIds(uid, gid)) return true;
  semid_ds status{};
  status.sem_perm.uid = uid;
  status.sem_perm.gid = gid;
  status.sem_perm.mode = kConsoleUserMode;
  SemaphoreArgument argument{};
  argument.status = &status;
  return semctl(setId, 0, IPC_SET, argument) == 0;
}

// Makes the set exclusively, gives it away and initialises it; -1 with errno
// EEXIST when another process made it first. A set this call could not
// initialise has never been held: it goes again.
int CreateExclusively(key_t key, const SemaphoreSet::Shape& shape) {
  const bool everyone = shape.users == SemaphoreSet::Users::kEveryone;
  const int mode = static_cast<int>(everyone ? kEveryoneMode : kConsoleUserMode);
  const int setId = semget(key, shape.size, IPC_CREAT | IPC_EXCL | mode);
  if (setId == -1) return -1;
  if ((!everyone && !GiveToConsoleUser(setId)) ||
      !SemaphoreSet::Change(setId, shape.lockIndex, shape.initialValue, 0)) {
    const int saved = errno;
    semctl(setId, 0, IPC_RMID);
    errno = saved;
    return -1;
  }
  return setId;
}

// The set for `key`, found or made (`created`); -1 on failure, when the set
// is unusable, or when the key is still contested at `deadline`.
int OpenOrMake(key_t key, const SemaphoreSet::Shape& shape, bool& created,
               steady_clock::time_point deadline) {
  created = false;
  if (key == -1 || !ValidShape(shape)) return -1;
  for (;;) {
    int setId = -1;
    const Turn turn = Inspect(key, shape, setId);
    if (turn == Turn::kReady) return setId;
    if (turn == Turn::kUnusable) return -1;
    if (turn == Turn::kAbsent) {
      setId = CreateExclusively(key, shape);
      if (setId != -1) {
        created = true;
        return setId;
      }
      // Another process made one since we looked, or removed ours before we
      // initialised it: look again.
      if (errno != EEXIST && !Vanished(errno)) return -1;
    }
    if (steady_clock::now() >= deadline) return -1;
  }
}

// Registers the caller as a user of the set: semaphore `userIndex` +1 with
// `flags`. The last user of a console user's lock removes its set by first
// taking the whole lock while no user is registered (RemoveIfUnused); every
// user of such a set registers, so a registration is made only while the
// lock is free or another user is registered, never into a set being
// removed. False with errno EAGAIN while it is. A machine-wide set may be
// held by another program that never registers: its users register at once.
bool Register(int setId, const SemaphoreSet::Shape& shape, int userIndex, int flags) {
  if (shape.users == SemaphoreSet::Users::kEveryone)
    return SemaphoreSet::Change(setId, userIndex, 1, flags);
  const auto lock = static_cast<unsigned short>(shape.lockIndex);
  const auto user = static_cast<unsigned short>(userIndex);
  const auto once = static_cast<short>(flags | IPC_NOWAIT);
  // Each checks in the same step as it registers: the lock taken and given
  // back, or another user's share taken and given back.
  sembuf whileFree[] = {{lock, -1, IPC_NOWAIT}, {lock, 1, IPC_NOWAIT}, {user, 1, once}};
  sembuf besideAnother[] = {{user, -1, once}, {user, 1, once}, {user, 1, once}};
  return semop(setId, whileFree, 3) == 0 ||
         (errno == EAGAIN && semop(setId, besideAnother, 3) == 0);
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
  const auto deadline = steady_clock::now() + kContestedKeyWait;
  for (;;) {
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
    if (steady_clock::now() >= deadline) return Lookup::kUnusable;
  }
}

int SemaphoreSet::OpenOrCreate(key_t key, const Shape& shape, bool* created) {
  bool made = false;
  const int setId = OpenOrMake(key, shape, made, steady_clock::now() + kContestedKeyWait);
  if (created != nullptr) *created = made;
  return setId;
}

int SemaphoreSet::OpenOrCreateAndRegister(key_t key, const Shape& shape, int userIndex, int flags) {
  if (userIndex < 0 || userIndex >= shape.size) return -1;
  const auto deadline = steady_clock::now() + kContestedKeyWait;
  for (;;) {
    bool created = false;
    const int setId = OpenOrMake(key, shape, created, deadline);
    if (setId == -1) return -1;
    if (Register(setId, shape, userIndex, flags)) return setId;
    // Its last user removed the set, or is removing it, since we found or
    // made it: make or open the next one.
    const int error = errno;
    const bool removed = Vanished(error) || error == EAGAIN;
    if (!removed || steady_clock::now() >= deadline) {
      // Another process may have taken it already: it goes only unused.
      if (created) (void)RemoveIfUnused(setId, shape, userIndex);
      return -1;
    }
    if (error == EAGAIN) std::this_thread::sleep_for(kRemovalPoll);
  }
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

bool SemaphoreSet::RemoveIfUnused(int setId, const Shape& shape, int userIndex) {
  if (setId == -1 || !ValidShape(shape) || userIndex < 0 || userIndex >= shape.size) return true;
  // One step finds no user and the lock exactly free, and takes the whole
  // lock: nobody can take it, or register (Register), while the set goes. A
  // remover that dies before the removal gives the lock back.
  const auto lock = static_cast<unsigned short>(shape.lockIndex);
  const auto user = static_cast<unsigned short>(userIndex);
  sembuf claim[] = {{user, 0, IPC_NOWAIT},
                    {lock, static_cast<short>(-shape.initialValue), SEM_UNDO | IPC_NOWAIT},
                    {lock, 0, IPC_NOWAIT}};
  if (semop(setId, claim, 3) != 0) return errno == EAGAIN || Vanished(errno);
  if (semctl(setId, 0, IPC_RMID) == 0 || Vanished(errno)) return true;
  (void)Change(setId, shape.lockIndex, shape.initialValue, SEM_UNDO);
  return false;
}

}  // namespace KIVOUtils
