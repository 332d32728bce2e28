#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace KIVOUtils {

// The System V semaphore calls the cross-process locks share.
//
// A set is made exclusively by one process, with mode 0600, and a root
// process gives it to the console user, so that user's own unprivileged runs
// use it too (root may use any set). The maker raises its lock semaphore to
// the initial value with one semop; every other process opens the set and
// waits until that semop has happened, so two first users never both
// initialise a lock.
//
// Any local user can make a set under any key, so an existing set is used
// only when it is fit: no untrusted user can alter it (its owner and its
// creator are root or the console user for a root process, root or this
// process's user otherwise, and its mode lets neither group nor others alter
// it), it has the lock's shape, the lock is within its range and, for a
// binary lock, not held by a process that is gone. An unfit set, or one its
// creator never initialised, is removed when this process may remove it
// (root always may) and made afresh; otherwise it is unusable, and a lock over
// it answers that it cannot be taken. A trusted set of another shape is
// another program's under the same ftok key: unusable, never removed.
class SemaphoreSet {
 public:
  // What a lock's set looks like.
  struct Shape {
    int size;          // semaphores in the set
    int lockIndex;     // the lock semaphore
    int initialValue;  // the lock's value when free, 1 to 32767; it never exceeds it
  };

  // What Open found under a key.
  enum class Lookup {
    kReady,     // a fit, initialised set
    kAbsent,    // no set (any unfit one was removed)
    kUnusable,  // a set this process must not use and may not remove
  };

  // ftok(path, projectId), or -1.
  [[nodiscard]] static key_t MakeKey(const std::string& path, int projectId);

  // The fit set for `key` in `setId` (-1 unless kReady). Never creates one.
  [[nodiscard]] static Lookup Open(key_t key, const Shape& shape, int& setId);

  // The fit set for `key`, or a new one with the lock at its initial value and
  // the other semaphores at 0. -1 on failure or when the set is unusable,
  // leaving no set of its own making behind. `created` tells whether this call
  // made it.
  [[nodiscard]] static int OpenOrCreate(key_t key, const Shape& shape, bool* created = nullptr);

  // OpenOrCreate, then registers the caller as a user: semaphore `userIndex`
  // +1 with `flags`. -1 on failure, leaving no set of its own making behind.
  [[nodiscard]] static int OpenOrCreateAndRegister(key_t key, const Shape& shape, int userIndex,
                                                   int flags);

  // The set the two blocking binary locks share: a user count and a lock
  // that starts free.
  static constexpr int kBinaryUsers = 0;
  static constexpr int kBinaryLock = 1;
  static constexpr Shape kBinaryShape{2, kBinaryLock, 1};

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

  [[nodiscard]] static bool Remove(int setId);
};

}  // namespace KIVOUtils
