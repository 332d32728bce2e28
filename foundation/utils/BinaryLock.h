#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace kivo {

// A blocking cross-process lock (System V semaphore set of two: users and
// lock) keyed by an existing path and a project id, serving the console
// user's processes and root (SemaphoreSet, kConsoleUser). The log files use
// it, one per file. The last user to finalize removes the set when nobody
// holds it. create() fails when the key's set must not be used.
class BinaryLock {
 public:
  BinaryLock() = default;
  ~BinaryLock();  // finalize(), ignoring failures
  BinaryLock(const BinaryLock&) = delete;
  BinaryLock& operator=(const BinaryLock&) = delete;

  [[nodiscard]] bool create(const std::string& path, int projectId);
  // Waits at most `limit` until held; false when the time is up or on
  // failure. A holder that outstays a limit is taken to be stuck: until a
  // wait succeeds again, waits do not block, so it costs one limit and not
  // one per wait. Any thread may wait.
  [[nodiscard]] bool wait(std::chrono::milliseconds limit);
  bool release();
  bool finalize();

 private:
  int semaphoreSetId_ = -1;           // -1: none
  std::atomic<bool> stalled_{false};  // the last wait ran out of time
};

}  // namespace kivo
