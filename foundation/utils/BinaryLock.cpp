/*
 * Drives a two-semaphore set through SemaphoreSet. create joins it once and counts a user, wait
 * and release take and give back the lock semaphore, and finalize drops the user and removes the
 * set when it is unused.
 */
#include "foundation/utils/BinaryLock.h"

#include <sys/sem.h>

#include <cerrno>

#include "foundation/utils/SemaphoreSet.h"

namespace kivo {

namespace {
using KIVOUtils::SemaphoreSet;
constexpr int kUsers = SemaphoreSet::kBinaryUsers;
constexpr int kLock = SemaphoreSet::kBinaryLock;
}  // namespace

BinaryLock::~BinaryLock() { (void)finalize(); }

bool BinaryLock::create(const std::string& path, int projectId) {
  if (semaphoreSetId_ != -1) return true;
  // The user count is raised without SEM_UNDO: a user that dies keeps the set.
  semaphoreSetId_ = SemaphoreSet::OpenBinaryLockSet(path, projectId, IPC_NOWAIT);
  return semaphoreSetId_ != -1;
}

bool BinaryLock::wait(std::chrono::milliseconds limit) {
  const bool taken = SemaphoreSet::Take(semaphoreSetId_, kLock,
                                        stalled_ ? std::chrono::milliseconds::zero() : limit);
  // Only a timeout (EAGAIN) marks the holder as stuck, so the next wait polls with zero; any
  // successful take clears the mark.
  stalled_ = !taken && errno == EAGAIN;
  return taken;
}

bool BinaryLock::release() { return SemaphoreSet::Change(semaphoreSetId_, kLock, 1, SEM_UNDO); }

bool BinaryLock::finalize() {
  if (semaphoreSetId_ == -1) return true;
  const bool done =
      SemaphoreSet::Change(semaphoreSetId_, kUsers, -1, IPC_NOWAIT) &&
      SemaphoreSet::RemoveIfUnused(semaphoreSetId_, SemaphoreSet::kBinaryShape, kUsers);
  // Cleared even when the calls fail, so the destructor does not try again.
  semaphoreSetId_ = -1;
  return done;
}

}  // namespace kivo
