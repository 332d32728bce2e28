#pragma once

#include <atomic>
#include <chrono>
#include <string>

// A blocking cross-process lock (System V semaphore set of two: users and
// lock) keyed by an existing path and a project id, serving the console
// user's processes and root (SemaphoreSet, kConsoleUser). The last user to
// finalize removes the set when nobody holds it. create() fails when the
// key's set must not be used.
class ORVBinarySemaphore {
 public:
  ORVBinarySemaphore() = default;
  ORVBinarySemaphore(const ORVBinarySemaphore&) = delete;
  ORVBinarySemaphore& operator=(const ORVBinarySemaphore&) = delete;

  [[nodiscard]] bool create(const std::string& path, int projectId);
  // Waits at most `limit` until held, despite the name; false when the time is
  // up or on failure. A holder that outstays a limit is taken to be stuck:
  // until a wait succeeds again, waits do not block.
  [[nodiscard]] bool tryWait(std::chrono::milliseconds limit);
  bool release();
  bool finalize();

 private:
  int semaphoreSetId_ = -1;  // -1: none
  bool held_ = false;
  std::atomic<bool> stalled_{false};  // the last wait ran out of time
};

// The preferences log's file-operation flag: one lock per user folder.
class ORVLoggingFileOperationFlag : public ORVBinarySemaphore {
 public:
  [[nodiscard]] bool createFlag();          // create(the user folder, 0x7fffff9b)
  [[nodiscard]] bool startFileOperation();  // tryWait, bounded for one log line
  bool endFileOperation() { return release(); }
  bool finalizeFlag() { return finalize(); }
};
