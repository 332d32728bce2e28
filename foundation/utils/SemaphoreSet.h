#pragma once

#include <sys/types.h>

#include <string>

namespace KIVOUtils {

// The System V semaphore calls the cross-process locks share. A set is made
// exclusively by one process, which raises its lock semaphore to the initial
// value with one semop; every other process opens the set and waits until
// that semop has happened, so two first users never both initialise a lock.
class SemaphoreSet {
 public:
  // ftok(path, projectId), or -1.
  [[nodiscard]] static key_t MakeKey(const std::string& path, int projectId);

  // The initialised set of `size` semaphores for `key`; -1 when none exists
  // or it is not initialised within a few seconds. Never creates one.
  [[nodiscard]] static int Open(key_t key, int size);

  // Opens the set for `key`, or creates it with semaphore `lockIndex` at
  // `initialValue` (1 to 32767) and the others at 0. -1 on failure, leaving
  // no set of its own making behind. `created` tells whether this call made it.
  [[nodiscard]] static int OpenOrCreate(key_t key, int size, int lockIndex, int initialValue,
                                        bool* created = nullptr);

  // OpenOrCreate, then registers the caller as a user: semaphore `userIndex`
  // +1 with `flags`. -1 on failure, leaving no set of its own making behind.
  [[nodiscard]] static int OpenOrCreateAndRegister(key_t key, int size, int lockIndex,
                                                   int initialValue, int userIndex, int flags);

  // The set the two blocking binary locks share: a user count and a lock
  // that starts free.
  static constexpr int kBinaryUsers = 0;
  static constexpr int kBinaryLock = 1;

  // The binary lock set keyed by ftok(path, projectId), opened or made, with
  // the caller registered as a user (+1 with `userFlags`). -1 on failure.
  [[nodiscard]] static int OpenBinaryLockSet(const std::string& path, int projectId, int userFlags);

  // One semop on one semaphore with `flags` (SEM_UNDO, IPC_NOWAIT), retried
  // when a signal interrupts it.
  [[nodiscard]] static bool Change(int setId, int index, int delta, int flags);

  // The semaphore's value, or -1.
  [[nodiscard]] static int Value(int setId, int index);

  [[nodiscard]] static bool Remove(int setId);
};

}  // namespace KIVOUtils
