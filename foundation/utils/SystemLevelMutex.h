#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace KIVOUtils {

// A machine-wide lock identified by a number, taken without blocking: a
// System V set of one semaphore keyed by "/tmp" and the project id, shared by
// every user's processes (SemaphoreSet, kEveryone). The set is never
// removed; a holder that dies gives the lock back. A set this process cannot
// use is a lock held elsewhere: it cannot be taken.
class SystemLevelMutex {
 public:
  explicit SystemLevelMutex(int32_t projectId);
  virtual ~SystemLevelMutex();  // gives the lock back when held
  SystemLevelMutex(const SystemLevelMutex&) = delete;
  SystemLevelMutex& operator=(const SystemLevelMutex&) = delete;

  // True when held (now or already); false at once when held elsewhere.
  [[nodiscard]] virtual bool acquireLock();
  virtual bool releaseLock();
  // True when some process holds it, or its set is unusable; false, creating
  // nothing, when no set exists.
  [[nodiscard]] virtual bool isLocked();
  // Waits at most `limit` until the lock is free, without keeping it; true at
  // once when no set exists, false when the time is up or the set is unusable.
  virtual bool waitUntilReleased(std::chrono::milliseconds limit);

  [[nodiscard]] static bool IsLocked(int32_t projectId);

 private:
  key_t key() const;  // -1 when "/tmp" has no usable path

  int32_t projectId_;
  int semaphoreSetId_ = -1;  // -1: none
  bool held_ = false;
};

}  // namespace KIVOUtils
