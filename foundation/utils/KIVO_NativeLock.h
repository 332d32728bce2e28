#pragma once

#include <pthread.h>

namespace KIVO_NativeLock {

// A plain in-process mutex (not recursive).
class NativeLock {
 public:
  NativeLock();
  ~NativeLock();
  NativeLock(const NativeLock&) = delete;
  NativeLock& operator=(const NativeLock&) = delete;

  void acquireLock();  // blocks until held
  void freeLock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace KIVO_NativeLock
