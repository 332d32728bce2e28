#include "foundation/utils/SystemLevelMutex.h"

#include <sys/sem.h>

#include <string>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/SemaphoreSet.h"

namespace KIVOUtils {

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
  const int setId = SemaphoreSet::OpenOrCreate(key(), 1, 0, 1);
  if (setId == -1) return false;
  semaphoreSetId_ = setId;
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
  const int setId = SemaphoreSet::Open(key(), 1);
  if (setId == -1) return false;
  return SemaphoreSet::Value(setId, 0) == 0;
}

bool SystemLevelMutex::waitUntilReleased() {
  const int setId = SemaphoreSet::Open(key(), 1);
  if (setId == -1) return true;
  if (!SemaphoreSet::Change(setId, 0, -1, SEM_UNDO)) return false;
  return SemaphoreSet::Change(setId, 0, 1, SEM_UNDO);
}

bool SystemLevelMutex::IsLocked(int32_t projectId) {
  return SystemLevelMutex(projectId).isLocked();
}

}  // namespace KIVOUtils
