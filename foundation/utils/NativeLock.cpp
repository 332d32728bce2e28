/*
 * Implements NativeLock over a System V semaphore set. The constructor turns the lock type and
 * name into a key path, then createLock derives the key and opens or registers with the set.
 * acquireLock and releaseLock move the lock semaphore down and up without waiting, using SEM_UNDO
 * so the kernel reverts them if the process dies; held_ keeps each object to one share. The
 * destructor releases, drops this object from the user count, and then calls RemoveIfUnused.
 */
#include "foundation/utils/NativeLock.h"

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/SemaphoreSet.h"

namespace KIVOUtils {

NativeLock::NativeLock(int32_t projectId, int32_t count, LockType lockType, const std::string& name,
                       bool swapIndices)
    : projectId_(projectId),
      count_(count),
      keyPath_(KeyPath(lockType, name)),
      lockIndex_(swapIndices ? 1 : 0),
      userIndex_(swapIndices ? 0 : 1) {
  // ftok needs something at the path; a file made for it goes again at once.
  struct stat status;
  bool madePath = false;
  // A file is made only when there is a path and nothing is at it. O_EXCL ensures a file created
  // by someone else in between is never claimed and later unlinked.
  if (!keyPath_.empty() && stat(keyPath_.c_str(), &status) != 0) {
    const int fd = open(keyPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    madePath = fd != -1;
    if (madePath) close(fd);
  }
  (void)createLock();
  if (madePath) unlink(keyPath_.c_str());
}

NativeLock::~NativeLock() {
  if (held_) releaseLock();
  if (semaphoreSetId_ == -1) return;
  // IPC_NOWAIT keeps the user decrement from blocking; the set is checked for removal only when
  // the decrement succeeded.
  if (SemaphoreSet::Change(semaphoreSetId_, userIndex_, -1, SEM_UNDO | IPC_NOWAIT))
    (void)SemaphoreSet::RemoveIfUnused(semaphoreSetId_, shape(), userIndex_);
  semaphoreSetId_ = -1;
}

std::string NativeLock::KeyPath(LockType lockType, const std::string& name) {
  std::string folder;
  if (lockType == LOCK_IN_TEMP_FOLDER) {
    if (!FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, folder)) return "";
  } else if (lockType == LOCK_IN_USER_HOME) {
    if (!FileUtils::GetDirectoryPath(FileUtils::USER_HOME_FOLDER, folder)) return "";
  } else {
    return name;
  }
  // For example, folder "/tmp" and name "app.lock" give "/tmp/app.lock", while an empty name gives
  // the folder itself.
  return name.empty() ? folder : folder + "/" + name;
}

SemaphoreSet::Shape NativeLock::shape() const {
  return {2, lockIndex_, count_, SemaphoreSet::Users::kEveryone};
}

bool NativeLock::createLock() {
  if (semaphoreSetId_ != -1) return true;
  const key_t key = SemaphoreSet::MakeKey(keyPath_, projectId_);
  if (key == -1) return false;
  semaphoreSetId_ = SemaphoreSet::OpenOrCreateAndRegister(key, shape(), userIndex_, SEM_UNDO);
  return semaphoreSetId_ != -1;
}

bool NativeLock::acquireLock() {
  // Taking it twice would hold a second share that releaseLock never gives back.
  if (held_) return true;
  if (!createLock()) return false;
  // IPC_NOWAIT makes this fail at once when the value is 0, that is, when all `count` shares are
  // taken.
  if (!SemaphoreSet::Change(semaphoreSetId_, lockIndex_, -1, SEM_UNDO | IPC_NOWAIT)) return false;
  held_ = true;
  return true;
}

bool NativeLock::releaseLock() {
  if (!held_) return true;
  // Adding 1 returns the share; with SEM_UNDO this also cancels the undo entry recorded by the
  // acquire.
  if (!SemaphoreSet::Change(semaphoreSetId_, lockIndex_, 1, SEM_UNDO)) return false;
  held_ = false;
  return true;
}

bool NativeLock::isLocked() {
  if (semaphoreSetId_ == -1) return false;
  // Each holder takes one from the lock semaphore, so a value under count_ means a share is held;
  // for example, count 3 and value 2 means one holder.
  return SemaphoreSet::Value(semaphoreSetId_, lockIndex_) < count_;
}

bool NativeLock::IsLocked(int32_t projectId, int32_t count, LockType lockType,
                          const std::string& name, bool swapIndices) {
  NativeLock probe(projectId, count, lockType, name, swapIndices);
  // A probe that cannot get a set reports locked, so an unknown state counts as taken; the probe's
  // destructor unregisters it.
  if (!probe.createLock()) return true;
  return probe.isLocked();
}

}  // namespace KIVOUtils
