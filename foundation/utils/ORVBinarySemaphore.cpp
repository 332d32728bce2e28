#include "foundation/utils/ORVBinarySemaphore.h"

#include <sys/sem.h>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/SemaphoreSet.h"

namespace {
constexpr int kUsers = 0;
constexpr int kLock = 1;
constexpr int kFileOperationFlagProjectId = 0x7fffff9b;
}  // namespace

bool ORVBinarySemaphore::create(const std::string& path, int projectId) {
  if (semaphoreSetId_ != -1) return true;
  const key_t key = KIVOUtils::SemaphoreSet::MakeKey(path, projectId);
  if (key == -1) return false;
  semaphoreSetId_ =
      KIVOUtils::SemaphoreSet::OpenOrCreateAndRegister(key, 2, kLock, 1, kUsers, SEM_UNDO);
  return semaphoreSetId_ != -1;
}

bool ORVBinarySemaphore::tryWait() {
  if (!KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kLock, -1, SEM_UNDO)) return false;
  held_ = true;
  return true;
}

bool ORVBinarySemaphore::release() {
  if (!held_) return true;
  held_ = false;
  if (KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kLock, 1, SEM_UNDO)) return true;
  held_ = true;
  return false;
}

bool ORVBinarySemaphore::finalize() {
  if (semaphoreSetId_ == -1) return true;
  if (!KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kUsers, -1, SEM_UNDO)) return false;
  // Our user share is gone either way, so the id is dropped even when removal fails.
  const int setId = semaphoreSetId_;
  semaphoreSetId_ = -1;
  if (KIVOUtils::SemaphoreSet::Value(setId, kUsers) == 0)
    return KIVOUtils::SemaphoreSet::Remove(setId);
  return true;
}

bool ORVLoggingFileOperationFlag::createFlag() {
  std::string home;
  if (!KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_HOME_FOLDER, home))
    return false;
  return create(home, kFileOperationFlagProjectId);
}
