#pragma once

#include <pthread.h>

// The engine's one lock type: a plain, non-recursive POSIX mutex. A failure
// of the underlying lock is unrecoverable: it is logged and the process ends
// with the operation's exit code (init -21, lock -22, unlock -23, destroy
// -24). The owner calls init in its constructor and destroy in its
// destructor; a thread that holds the lock never takes it again. It meets
// the standard's BasicLockable, so std::lock_guard<EngineMutex> holds it for
// a scope.
class EngineMutex {
 public:
  EngineMutex() = default;
  EngineMutex(const EngineMutex&) = delete;
  EngineMutex& operator=(const EngineMutex&) = delete;

  void init();
  void lock();
  void unlock();
  void destroy();

 private:
  pthread_mutex_t mutex_;
};
