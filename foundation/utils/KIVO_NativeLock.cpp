/*
 * Wraps one pthread mutex created with default attributes: the constructor initializes it, the
 * destructor destroys it, and acquireLock and freeLock lock and unlock it.
 */
#include "foundation/utils/KIVO_NativeLock.h"

namespace KIVO_NativeLock {

NativeLock::NativeLock() { pthread_mutex_init(&mutex_, nullptr); }

NativeLock::~NativeLock() { pthread_mutex_destroy(&mutex_); }

void NativeLock::acquireLock() { pthread_mutex_lock(&mutex_); }

void NativeLock::freeLock() { pthread_mutex_unlock(&mutex_); }

}  // namespace KIVO_NativeLock
