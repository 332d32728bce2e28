#include "foundation/utils/BinaryLock.h"

#include <sys/sem.h>

#include "foundation/utils/SemaphoreSet.h"

namespace kivo {

namespace {
constexpr int kUsers = 0;
constexpr int kLock = 1;
}  // namespace

BinaryLock::~BinaryLock() { (void)finalize(); }

bool BinaryLock::create(const std::string& path, int projectId) {
  if (semaphoreSetId_ != -1) return true;
  const key_t key = KIVOUtils::SemaphoreSet::MakeKey(path, projectId);
  if (key == -1) return false;
  // The user count is raised without SEM_UNDO: a user that dies keeps the set.
  semaphoreSetId_ =
      KIVOUtils::SemaphoreSet::OpenOrCreateAndRegister(key, 2, kLock, 1, kUsers, IPC_NOWAIT);
  return semaphoreSetId_ != -1;
}

bool BinaryLock::wait() {
  return KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kLock, -1, SEM_UNDO);
}

bool BinaryLock::release() {
  return KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kLock, 1, SEM_UNDO);
}

bool BinaryLock::finalize() {
  if (semaphoreSetId_ == -1) return true;
  bool done = KIVOUtils::SemaphoreSet::Change(semaphoreSetId_, kUsers, -1, IPC_NOWAIT);
  if (done && KIVOUtils::SemaphoreSet::Value(semaphoreSetId_, kUsers) == 0)
    done = KIVOUtils::SemaphoreSet::Remove(semaphoreSetId_);
  semaphoreSetId_ = -1;
  return done;
}

}  // namespace kivo
