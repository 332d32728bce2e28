#pragma once

#include <cstdint>
#include <string>

#include "foundation/utils/SemaphoreSet.h"

namespace KIVOUtils {

// Where a NativeLock's key path lies. Any other value: the name is the path.
enum LockType : int {
  LOCK_IN_TEMP_FOLDER = 0,  // "/tmp", then "/" and the name when given
  LOCK_IN_USER_HOME = 1,    // the console user's home, then "/" and the name when given
  LOCK_AT_NAME = 2,         // the name itself
};

// A cross-process lock admitting `count` holders at once, taken without
// blocking: a System V set of two semaphores (lock and users) keyed by a path
// and a project id, shared by every user's processes (SemaphoreSet,
// kEveryone). Each object is a user from construction to destruction; the
// last user removes the set when nobody holds it. A holder that dies gives
// its share back. A set this process cannot use is a lock that cannot be
// taken.
class NativeLock {
 public:
  // `swapIndices` false: semaphore 0 is the lock and 1 the user count; true:
  // the reverse. Runs createLock().
  NativeLock(int32_t projectId, int32_t count, LockType lockType, const std::string& name = "",
             bool swapIndices = false);
  ~NativeLock();
  NativeLock(const NativeLock&) = delete;
  NativeLock& operator=(const NativeLock&) = delete;

  // Opens or creates the set and registers as a user; true when a set is held,
  // false also when the key's set cannot be used.
  [[nodiscard]] bool createLock();
  // True when held (now or already); false at once when all `count` are taken.
  [[nodiscard]] bool acquireLock();
  bool releaseLock();
  // True when some process holds the lock; false without a set.
  [[nodiscard]] bool isLocked();

  // True (locked) also when the key path or its set cannot be used.
  [[nodiscard]] static bool IsLocked(int32_t projectId, int32_t count, LockType lockType,
                                     const std::string& name = "", bool swapIndices = false);

 private:
  static std::string KeyPath(LockType lockType, const std::string& name);
  SemaphoreSet::Shape shape() const;

  int32_t projectId_;
  int semaphoreSetId_ = -1;  // -1: none
  int32_t count_;
  bool held_ = false;
  std::string keyPath_;
  int lockIndex_;
  int userIndex_;
};

}  // namespace KIVOUtils
