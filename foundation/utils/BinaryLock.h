#pragma once

#include <string>

namespace kivo {

// A blocking cross-process lock (System V semaphore set of two: users and
// lock) keyed by an existing path and a project id. The log files use it, one
// per file. The last user to finalize removes the set.
class BinaryLock {
 public:
  BinaryLock() = default;
  ~BinaryLock();  // finalize(), ignoring failures
  BinaryLock(const BinaryLock&) = delete;
  BinaryLock& operator=(const BinaryLock&) = delete;

  [[nodiscard]] bool create(const std::string& path, int projectId);
  [[nodiscard]] bool wait();  // blocks until held
  bool release();
  bool finalize();

 private:
  int semaphoreSetId_ = -1;  // -1: none
};

}  // namespace kivo
