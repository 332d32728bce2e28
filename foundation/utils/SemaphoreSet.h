#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace KIVOUtils {

// The System V semaphore calls the cross-process locks share.
//
// A set is made exclusively by one process, which raises its lock semaphore
// to the initial value with one semop; a process that finds a lock at 0 that
// no semop ever touched waits a moment for its maker before it reads it.
// Sets made by the suite's other programs (made, then set with semctl) serve
// as they are.
//
// No set found under a key is ever removed here: it may be another
// program's, held. Only the last user of a lock's own kind removes its set,
// and only when nobody holds it (RemoveIfUnused), in a way that keeps the
// users of a console user's lock from registering into a set on its way out.
// Processes that make and remove sets under a key race each other: a look
// that loses such a race looks again, for a bound of a few seconds.
//
// Who a set serves depends on the lock:
// - kEveryone: a machine-wide lock, shared by every user's runs and by the
//   suite's other programs, which rely on its key and its mode. It is made
//   with mode 0666, and any set of its shape under the key is used, whoever
//   made it: a lock nobody holds is free for every user. Any user can
//   therefore hold such a lock, or change its value; its callers answer that
//   as "held elsewhere", and what must never run twice is guarded by a lock
//   only root can take (RootOnlyLock). Only the sets a process makes are
//   opened to every user: a set found keeps its mode and owner, even for
//   root, so that no run opens another program's set to all users.
// - kConsoleUser: a lock of one user's files (a log). It is made with mode
//   0600 and, by a root process, given to the console user, so that the
//   user's own runs use it too. A set under its key is used only when no
//   untrusted user can alter it: its owner and its creator are root, or the
//   console user for a root process, or this process's own user otherwise,
//   and neither its group nor others may alter it. Any other set is unusable:
//   its callers do without the lock.
class SemaphoreSet {
 public:
  enum class Users { kEveryone, kConsoleUser };

  // What a lock's set looks like, and whom it serves.
  struct Shape {
    int size;          // semaphores in the set
    int lockIndex;     // the lock semaphore
    int initialValue;  // the lock's value when free, 1 to 32767
    Users users;
  };

  // What Open found under a key.
  enum class Lookup {
    kReady,     // a set this process uses
    kAbsent,    // no set
    kUnusable,  // a set of another shape, or one this process must not or cannot use
  };

  // ftok(path, projectId), or -1.
  [[nodiscard]] static key_t MakeKey(const std::string& path, int projectId);

  // The set for `key` in `setId` (-1 unless kReady). Never creates one.
  [[nodiscard]] static Lookup Open(key_t key, const Shape& shape, int& setId);

  // The set for `key`, or a new one with the lock at its initial value and
  // the other semaphores at 0. -1 on failure, when the set is unusable, or
  // when the key is still contested at the bound, leaving no set of its own
  // making behind. `created` tells whether this call made it.
  [[nodiscard]] static int OpenOrCreate(key_t key, const Shape& shape, bool* created = nullptr);

  // OpenOrCreate, then registers the caller as a user: semaphore `userIndex`
  // +1 with `flags`. A set removed, or being removed, under the caller is
  // left for the next one under the key. -1 on failure, leaving no unused
  // set of its own making behind.
  [[nodiscard]] static int OpenOrCreateAndRegister(key_t key, const Shape& shape, int userIndex,
                                                   int flags);

  // The set the two blocking binary locks share: a user count and a lock
  // that starts free, serving the console user's files.
  static constexpr int kBinaryUsers = 0;
  static constexpr int kBinaryLock = 1;
  static constexpr Shape kBinaryShape{2, kBinaryLock, 1, Users::kConsoleUser};

  // The binary lock set keyed by ftok(path, projectId), opened or made, with
  // the caller registered as a user (+1 with `userFlags`). -1 on failure.
  [[nodiscard]] static int OpenBinaryLockSet(const std::string& path, int projectId, int userFlags);

  // One semop on one semaphore with `flags` (SEM_UNDO, IPC_NOWAIT), retried
  // when a signal interrupts it.
  [[nodiscard]] static bool Change(int setId, int index, int delta, int flags);

  // Takes one from semaphore `index` with SEM_UNDO, waiting at most `limit`
  // for it (zero: not at all). False with errno EAGAIN when the time is up, or
  // on failure.
  [[nodiscard]] static bool Take(int setId, int index, std::chrono::milliseconds limit);

  // The semaphore's value, or -1.
  [[nodiscard]] static int Value(int setId, int index);

  // Removes the set when it has no user left (semaphore `userIndex` at 0) and
  // nobody holds its lock (at the shape's initial value); a holder that never
  // registered as a user keeps it too. False only when the removal itself
  // failed (the set is then left as it was).
  static bool RemoveIfUnused(int setId, const Shape& shape, int userIndex);
};

}  // namespace KIVOUtils
