#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "download/EngineMutex.h"
#include "download/JobPoolContainer.h"
#include "download/WorkerThread.h"

// The downloader threads of one download, numbered from 0. Threads are made
// idle and inactive and made active or inactive one at a time. The pool
// lock guards the threads and their active flags: every operation holds it
// (pauseAll for its whole wait), so no thread is reached while another
// caller destroys it.
class ThreadPool {
 public:
  explicit ThreadPool(JobPoolContainer* jobs);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `count` idle, inactive threads (those made before are destroyed first);
  // false (logged, none left) when one cannot start. True for 0.
  [[nodiscard]] bool createThreads(uint32_t count);
  // Stops every thread, then closes and deletes them in index order.
  void destroyAll();
  // Pauses every thread and waits until each is idle.
  void pauseAll();
  // Forces the job on thread `index` to terminate; its thread puts it back
  // in the queue. Nothing for an index without a thread.
  void cancelJobOnThread(uint32_t index);
  // Resumes the inactive thread with the lowest index.
  void activateNext();
  // Pauses the active thread with the highest index.
  void deactivateLast();
  void activateAll();
  void resumeActive();

  uint32_t activeCount() const { return activeCount_.load(); }
  uint32_t threadCount() const { return threadCount_.load(); }
  // The WorkerThread state of thread `index`; stopped for no such thread.
  uint32_t threadState(uint32_t index);

 private:
  struct Entry {
    std::unique_ptr<WorkerThread> thread;
    bool active = false;
  };
  void destroyAllLocked();

  JobPoolContainer* const jobs_;
  EngineMutex lock_;
  bool created_ = false;               // guarded by lock_
  std::map<uint32_t, Entry> threads_;  // guarded by lock_
  std::atomic<uint32_t> threadCount_{0};
  std::atomic<uint32_t> activeCount_{0};
};
