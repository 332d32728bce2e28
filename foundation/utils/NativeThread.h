#pragma once

#include <pthread.h>

namespace KIVOUtils {

using NativeThreadFunction = void (*)(void* argument);

// What one start hands to the new thread, which owns and frees it.
struct NativeThreadData {
  NativeThreadFunction function = nullptr;
  void* argument = nullptr;
};

// A POSIX thread running function(argument), detached or joinable.
// Destruction forgets the handle: it neither joins nor cancels the thread.
class NativeThread {
 public:
  explicit NativeThread(bool detached);
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // False for a null function or when the thread could not be created. On
  // success the handle is kept and also written to `handle` when given.
  [[nodiscard]] bool createNativeThread(NativeThreadFunction function, void* argument,
                                        pthread_t* handle = nullptr);
  // Cancels the thread when `cancel` is set and that succeeds; otherwise joins
  // it, the join's result code going to `result` when given. The handle is
  // forgotten on success.
  // False when no thread was started, and for a detached thread, which
  // cannot be joined and may already be gone.
  bool waitForFinish(int* result = nullptr, bool cancel = false);
  // 0 until a thread is started and again once it was waited for.
  pthread_t getHandle() const { return handle_; }

 private:
  pthread_t handle_ = 0;
  bool hasHandle_ = false;
  bool detached_;
};

}  // namespace KIVOUtils
