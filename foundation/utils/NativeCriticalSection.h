#pragma once

#include <pthread.h>

#include <string>

namespace KIVOUtils {

// An in-process lock. A named section is recursive: the thread holding it may
// enter again and must leave as often. An unnamed one is a plain mutex that
// its callers never enter twice from one thread.
class NativeCriticalSection {
 public:
  explicit NativeCriticalSection(const std::string& name = "");
  ~NativeCriticalSection();
  NativeCriticalSection(const NativeCriticalSection&) = delete;
  NativeCriticalSection& operator=(const NativeCriticalSection&) = delete;

  void enter();  // blocks until held
  void leave();

 private:
  std::string name_;
  bool unnamed_;
  pthread_mutex_t mutex_;  // recursive when named
};

// Enters a critical section for a scope and leaves it at the scope's end.
class AutoAcquireCriticalSection {
 public:
  explicit AutoAcquireCriticalSection(NativeCriticalSection& section) : section_(section) {
    section_.enter();
  }
  ~AutoAcquireCriticalSection() { section_.leave(); }
  AutoAcquireCriticalSection(const AutoAcquireCriticalSection&) = delete;
  AutoAcquireCriticalSection& operator=(const AutoAcquireCriticalSection&) = delete;

 private:
  NativeCriticalSection& section_;
};

}  // namespace KIVOUtils
