#pragma once

#include <string>

// A blocking cross-process lock (System V semaphore set of two: users and
// lock) keyed by an existing path and a project id.
class ORVBinarySemaphore {
 public:
  ORVBinarySemaphore() = default;
  ORVBinarySemaphore(const ORVBinarySemaphore&) = delete;
  ORVBinarySemaphore& operator=(const ORVBinarySemaphore&) = delete;

  [[nodiscard]] bool create(const std::string& path, int projectId);
  [[nodiscard]] bool tryWait();  // blocks until held, despite the name
  bool release();
  bool finalize();

 private:
  int semaphoreSetId_ = -1;  // -1: none
  bool held_ = false;
};

// The preferences log's file-operation flag: one lock per user folder.
class ORVLoggingFileOperationFlag : public ORVBinarySemaphore {
 public:
  [[nodiscard]] bool createFlag();  // create(the user folder, 0x7fffff9b)
  [[nodiscard]] bool startFileOperation() { return tryWait(); }
  bool endFileOperation() { return release(); }
  bool finalizeFlag() { return finalize(); }
};
