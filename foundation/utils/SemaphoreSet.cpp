#include "foundation/utils/SemaphoreSet.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>

namespace KIVOUtils {

namespace {

// The caller defines semctl's fourth argument on Linux.
union SemaphoreArgument {
  int value;
  semid_ds* status;
  unsigned short* values;
};

constexpr int kReadyPolls = 600;  // of kReadyPollMicroseconds: three seconds
constexpr useconds_t kReadyPollMicroseconds = 5000;
constexpr int kCreateAttempts = 3;
constexpr int kMaxValue = 32767;  // SEMVMX

// True once some semop ran on the set: its creator initialises it with one.
bool WaitUntilInitialised(int setId) {
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    semid_ds status{};
    SemaphoreArgument argument{};
    argument.status = &status;
    if (semctl(setId, 0, IPC_STAT, argument) == -1) return false;
    if (status.sem_otime != 0) return true;
    usleep(kReadyPollMicroseconds);
  }
  return false;
}

// Makes the set exclusively and initialises it; -1 with errno EEXIST when
// another process made it first.
int CreateExclusively(key_t key, int size, int lockIndex, int initialValue) {
  const int setId = semget(key, size, IPC_CREAT | IPC_EXCL | 0666);
  if (setId == -1) return -1;
  if (!SemaphoreSet::Change(setId, lockIndex, initialValue, 0)) {
    const int saved = errno;
    semctl(setId, 0, IPC_RMID);
    errno = saved;
    return -1;
  }
  return setId;
}

}  // namespace

key_t SemaphoreSet::MakeKey(const std::string& path, int projectId) {
  if (path.empty()) return -1;
  return ftok(path.c_str(), projectId);
}

int SemaphoreSet::Open(key_t key, int size) {
  if (key == -1) return -1;
  const int setId = semget(key, size, 0);
  if (setId == -1) return -1;
  return WaitUntilInitialised(setId) ? setId : -1;
}

int SemaphoreSet::OpenOrCreate(key_t key, int size, int lockIndex, int initialValue,
                               bool* created) {
  if (created != nullptr) *created = false;
  if (key == -1 || size < 1 || lockIndex < 0 || lockIndex >= size || initialValue < 1 ||
      initialValue > kMaxValue)
    return -1;
  // A set removed between our create and open attempts sends us round again.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int madeId = CreateExclusively(key, size, lockIndex, initialValue);
    if (madeId != -1) {
      if (created != nullptr) *created = true;
      return madeId;
    }
    if (errno != EEXIST) return -1;
    const int setId = semget(key, size, 0);
    if (setId != -1) return WaitUntilInitialised(setId) ? setId : -1;
    if (errno != ENOENT) return -1;
  }
  return -1;
}

int SemaphoreSet::OpenOrCreateAndRegister(key_t key, int size, int lockIndex, int initialValue,
                                          int userIndex, int flags) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    bool created = false;
    const int setId = OpenOrCreate(key, size, lockIndex, initialValue, &created);
    if (setId == -1) return -1;
    if (Change(setId, userIndex, 1, flags)) return setId;
    if (created) {
      semctl(setId, 0, IPC_RMID);
      return -1;
    }
    // Its last user removed the set we opened: make or open the next one.
    if (errno != EIDRM && errno != EINVAL) return -1;
  }
  return -1;
}

int SemaphoreSet::OpenBinaryLockSet(const std::string& path, int projectId, int userFlags) {
  const key_t key = MakeKey(path, projectId);
  if (key == -1) return -1;
  return OpenOrCreateAndRegister(key, 2, kBinaryLock, 1, kBinaryUsers, userFlags);
}

bool SemaphoreSet::Change(int setId, int index, int delta, int flags) {
  if (setId == -1 || index < 0 || delta < -kMaxValue || delta > kMaxValue) return false;
  sembuf operation{};
  operation.sem_num = static_cast<unsigned short>(index);
  operation.sem_op = static_cast<short>(delta);
  operation.sem_flg = static_cast<short>(flags);
  int done;
  do {
    done = semop(setId, &operation, 1);
  } while (done == -1 && errno == EINTR);
  return done == 0;
}

int SemaphoreSet::Value(int setId, int index) {
  if (setId == -1) return -1;
  return semctl(setId, index, GETVAL);
}

bool SemaphoreSet::Remove(int setId) {
  if (setId == -1) return false;
  return semctl(setId, 0, IPC_RMID) == 0;
}

}  // namespace KIVOUtils
