/*
 * Starts one POSIX thread per call through a heap-allocated NativeThreadData that the trampoline
 * takes over, and later joins or cancels it. The handle_ and hasHandle_ pair kept by
 * createNativeThread is what waitForFinish acts on, so it does nothing until a start succeeded.
 */
#include "foundation/utils/NativeThread.h"

#include <memory>

namespace KIVOUtils {

namespace {

void* threadProcHandlerMac(void* parameter) {
  // Owned here; a cancelled thread unwinds and frees it too.
  std::unique_ptr<NativeThreadData> data(static_cast<NativeThreadData*>(parameter));
  data->function(data->argument);
  return nullptr;
}

}  // namespace

NativeThread::NativeThread(bool detached) : detached_(detached) {}

bool NativeThread::createNativeThread(NativeThreadFunction function, void* argument,
                                      pthread_t* handle) {
  if (function == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes,
                              detached_ ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  // Allocated before pthread_create so the new thread can own it; when creation fails no thread
  // exists to free it, so it is deleted here.
  auto* data = new NativeThreadData{function, argument};
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, threadProcHandlerMac, data);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete data;
    return false;
  }
  handle_ = thread;
  hasHandle_ = true;
  if (handle != nullptr) *handle = thread;
  return true;
}

bool NativeThread::waitForFinish(int* result, bool cancel) {
  // After a successful wait hasHandle_ is cleared, so a second call also returns false; a detached
  // thread is never joined.
  if (!hasHandle_ || detached_) return false;
  if (cancel && pthread_cancel(handle_) == 0) {
    handle_ = 0;
    hasHandle_ = false;
    return true;
  }
  const int joined = pthread_join(handle_, nullptr);
  if (result != nullptr) *result = joined;
  if (joined != 0) return false;
  handle_ = 0;
  hasHandle_ = false;
  return true;
}

}  // namespace KIVOUtils
