/*
 * Wraps one pthread mutex that is made at construction and destroyed with the object. A non-empty
 * name makes the mutex recursive; an empty one keeps the default type.
 */
#include "foundation/utils/NativeCriticalSection.h"

namespace KIVOUtils {

NativeCriticalSection::NativeCriticalSection(const std::string& name)
    : name_(name), unnamed_(name.empty()) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  if (!unnamed_) pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

NativeCriticalSection::~NativeCriticalSection() { pthread_mutex_destroy(&mutex_); }

void NativeCriticalSection::enter() { pthread_mutex_lock(&mutex_); }

void NativeCriticalSection::leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace KIVOUtils
