#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "download/BaseJob.h"
#include "download/EngineMutex.h"

// The queues in which a download's jobs wait for a thread of their kind:
// download jobs for the downloader threads, serialization jobs for the
// serializer thread. A queued job belongs to the container until a thread
// takes it. Each queue has its own lock, held only while a job is taken,
// put or counted; a job is deleted outside it.
class JobPoolContainer {
 public:
  enum Kind : uint32_t { kDownload = 0, kSerialization = 1 };

  JobPoolContainer();
  ~JobPoolContainer();
  JobPoolContainer(const JobPoolContainer&) = delete;
  JobPoolContainer& operator=(const JobPoolContainer&) = delete;

  // The front job of the kind's queue; false when it is empty.
  [[nodiscard]] bool popNextJob(std::unique_ptr<BaseJob>& out, Kind kind);
  // False (logged) for a null job, which is not queued.
  [[nodiscard]] bool enqueueJobAtFront(std::unique_ptr<BaseJob> job, Kind kind);
  [[nodiscard]] bool enqueueJob(std::unique_ptr<BaseJob> job, Kind kind);
  int32_t countJobs(Kind kind);
  // Returns once the kind's queue holds a job, `stopWaiting` answers true
  // (looked at again on wake), or after `timeout`.
  void waitForJob(Kind kind, std::chrono::milliseconds timeout,
                  const std::function<bool()>& stopWaiting);
  // Wakes the kind's waiters so that they look at `stopWaiting` again.
  void wake(Kind kind);
  // Deletes every queued job of both kinds.
  void clear();

 private:
  struct Queue {
    EngineMutex lock;
    std::deque<std::unique_ptr<BaseJob>> jobs;  // guarded by lock
    std::condition_variable_any queued;         // a job was put, or wake
  };
  bool put(std::unique_ptr<BaseJob> job, Kind kind, bool front, const char* refusal);

  Queue queues_[2];
};
