/*
 * Keeps the machine-wide lock as the one semaphore of a System V set, where a value of 0 means
 * held. acquireLock takes it without waiting, and releaseLock and the destructor give it back.
 * isLocked and waitUntilReleased only look, and they open the set without creating it.
 */
#include "foundation/utils/SystemLevelMutex.h"

#include <sys/sem.h>

#include <string>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/SemaphoreSet.h"

namespace KIVOUtils {

namespace {
constexpr SemaphoreSet::Shape kShape{1, 0, 1, SemaphoreSet::Users::kEveryone};
}  // namespace

SystemLevelMutex::SystemLevelMutex(int32_t projectId) : projectId_(projectId) {}

SystemLevelMutex::~SystemLevelMutex() {
  if (held_) (void)SemaphoreSet::Change(semaphoreSetId_, 0, 1, SEM_UNDO);
}

key_t SystemLevelMutex::key() const {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, folder)) return -1;
  return SemaphoreSet::MakeKey(folder, projectId_);
}

bool SystemLevelMutex::acquireLock() {
  if (held_) return true;
  const int setId = SemaphoreSet::OpenOrCreate(key(), kShape);
  if (setId == -1) return false;
  semaphoreSetId_ = setId;
  // IPC_NOWAIT makes a value of 0 fail at once instead of blocking. SEM_UNDO has the kernel add
  // the 1 back if this process dies while holding it.
  if (!SemaphoreSet::Change(semaphoreSetId_, 0, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  held_ = true;
  return true;
}

bool SystemLevelMutex::releaseLock() {
  if (!held_) return true;
  if (semaphoreSetId_ == -1) return false;
  if (!SemaphoreSet::Change(semaphoreSetId_, 0, 1, SEM_UNDO)) return false;
  semaphoreSetId_ = -1;
  held_ = false;
  return true;
}

bool SystemLevelMutex::isLocked() {
  int setId = -1;
  const SemaphoreSet::Lookup found = SemaphoreSet::Open(key(), kShape, setId);
  // An absent set means free, while a set this process cannot use counts as held.
  if (found != SemaphoreSet::Lookup::kReady) return found == SemaphoreSet::Lookup::kUnusable;
  return SemaphoreSet::Value(setId, 0) == 0;
}

bool SystemLevelMutex::waitUntilReleased(std::chrono::milliseconds limit) {
  int setId = -1;
  const SemaphoreSet::Lookup found = SemaphoreSet::Open(key(), kShape, setId);
  if (found != SemaphoreSet::Lookup::kReady) return found == SemaphoreSet::Lookup::kAbsent;
  // Take waits at most `limit` for the value to leave 0 and takes it. The change below hands it
  // straight back, so nothing stays held.
  if (!SemaphoreSet::Take(setId, 0, limit)) return false;
  return SemaphoreSet::Change(setId, 0, 1, SEM_UNDO);
}

bool SystemLevelMutex::IsLocked(int32_t projectId) {
  // This temporary never acquires, so its destructor gives nothing back.
  return SystemLevelMutex(projectId).isLocked();
}

}  // namespace KIVOUtils
