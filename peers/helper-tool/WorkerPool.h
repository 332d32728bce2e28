#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/ScopedFd.h"

// The helper tool's slow work (checking a caller, performing a request) runs
// here, on a few threads of its own, so that the serving thread goes on
// accepting and answering meanwhile. Each job belongs to a user: a user's
// jobs run one at a time, in the order given, and the users with jobs take
// turns, so that one user's work holds another's back by no more than one
// job of each user ahead of it. What a job answers, its completion, runs on
// the serving thread (TakeFinished), which WakeFd wakes.
class WorkerPool {
 public:
  // Runs on the serving thread, with what its job found.
  using Completion = std::function<void()>;
  // Runs on a worker thread.
  using Job = std::function<Completion()>;

  WorkerPool() = default;
  // Stops the pool.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `threads` workers, which take the signal mask of the calling
  // thread. False when a thread or the wake descriptor cannot be made: the
  // pool then runs nothing.
  [[nodiscard]] bool Start(size_t threads);
  void Submit(uint32_t user, Job job);
  // Readable while completions wait to be taken.
  int WakeFd() const { return wake_.get(); }
  // The completions of the jobs finished since the last call, in the order
  // the jobs finished.
  std::vector<Completion> TakeFinished();
  // Drops the jobs not begun and waits for those running to finish; their
  // completions wait to be taken.
  void Stop();

 private:
  void Work();
  // Takes the first queued job of the first user in turn who has none
  // running; false when there is none. Called with lock_ held.
  bool TakeNext(uint32_t& user, Job& job);

  platform::ScopedFd wake_;  // an eventfd, counting finished jobs
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable changed_;
  // State below is guarded by lock_.
  bool stopping_ = false;
  std::map<uint32_t, std::deque<Job>> queued_;
  std::deque<uint32_t> turns_;  // the users with queued jobs, next turn first
  std::set<uint32_t> running_;  // the users with a job running
  std::vector<Completion> finished_;
};
