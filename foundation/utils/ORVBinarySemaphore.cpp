#include "foundation/utils/ORVBinarySemaphore.h"

#include <sys/sem.h>

#include <cerrno>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/SemaphoreSet.h"

namespace {
using KIVOUtils::SemaphoreSet;
constexpr int kUsers = SemaphoreSet::kBinaryUsers;
constexpr int kLock = SemaphoreSet::kBinaryLock;
constexpr int kFileOperationFlagProjectId = 0x7fffff9b;
// A holder keeps the flag for one line of the preferences log, which may
// itself wait up to 5 s for the log file's lock; past 10 s it is stuck.
constexpr std::chrono::milliseconds kFileOperationWait{10000};
}  // namespace

bool ORVBinarySemaphore::create(const std::string& path, int projectId) {
  if (semaphoreSetId_ != -1) return true;
  semaphoreSetId_ = SemaphoreSet::OpenBinaryLockSet(path, projectId, SEM_UNDO);
  return semaphoreSetId_ != -1;
}

bool ORVBinarySemaphore::tryWait(std::chrono::milliseconds limit) {
  const bool taken = SemaphoreSet::Take(semaphoreSetId_, kLock,
                                        stalled_ ? std::chrono::milliseconds::zero() : limit);
  stalled_ = !taken && errno == EAGAIN;
  if (taken) held_ = true;
  return taken;
}

bool ORVBinarySemaphore::release() {
  if (!held_) return true;
  held_ = false;
  if (SemaphoreSet::Change(semaphoreSetId_, kLock, 1, SEM_UNDO)) return true;
  held_ = true;
  return false;
}

bool ORVBinarySemaphore::finalize() {
  if (semaphoreSetId_ == -1) return true;
  if (!SemaphoreSet::Change(semaphoreSetId_, kUsers, -1, SEM_UNDO)) return false;
  // Our user share is gone either way, so the id is dropped even when removal fails.
  const int setId = semaphoreSetId_;
  semaphoreSetId_ = -1;
  return SemaphoreSet::RemoveIfUnused(setId, SemaphoreSet::kBinaryShape, kUsers);
}

bool ORVLoggingFileOperationFlag::createFlag() {
  std::string home;
  if (!KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_HOME_FOLDER, home))
    return false;
  return create(home, kFileOperationFlagProjectId);
}

bool ORVLoggingFileOperationFlag::startFileOperation() { return tryWait(kFileOperationWait); }
