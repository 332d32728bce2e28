/*
 * Submit queues each job under its user in queued_, and turns_ lists each user with queued jobs
 * exactly once. Workers wait on changed_, take a job through TakeNext, run it unlocked, append its
 * completion to finished_ and add one to the eventfd. TakeFinished drains the eventfd and swaps
 * out finished_. Stop sets stopping_, drops the queues and joins the workers.
 */
#include "peers/helper-tool/WorkerPool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Start(size_t threads) {
  // Non-blocking, so the read in TakeFinished returns at once when the count is already zero.
  wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return false;
  for (size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Joins the workers already started, and leaves stopping_ set, so later Submit calls are
      // dropped.
      Stop();
      return false;
    }
  }
  return true;
}

void WorkerPool::Submit(uint32_t user, Job job) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    std::deque<Job>& jobs = queued_[user];
    // A user is put in line only when their queue was empty, which keeps each user in turns_ at
    // most once.
    if (jobs.empty()) turns_.push_back(user);
    jobs.push_back(std::move(job));
  }
  changed_.notify_all();
}

std::vector<WorkerPool::Completion> WorkerPool::TakeFinished() {
  uint64_t count = 0;
  (void)!read(wake_.get(), &count, sizeof count);
  const std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(finished_, {});
}

void WorkerPool::Stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queued_.clear();
    turns_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    uint32_t user = 0;
    Job job;
    // Once stopping_ is set, TakeNext is not called, job stays empty, and the worker leaves.
    changed_.wait(hold, [&] { return stopping_ || TakeNext(user, job); });
    if (!job) return;
    hold.unlock();
    Completion completion = job();
    // The job and its captures are destroyed before the lock is taken again, so their destructors
    // never run under lock_.
    job = nullptr;
    hold.lock();
    // Only now may TakeNext hand this user's next job to a worker.
    running_.erase(user);
    finished_.push_back(std::move(completion));
    const uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
    // The user's next job may begin now.
    changed_.notify_all();
  }
}

bool WorkerPool::TakeNext(uint32_t& user, Job& job) {
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    // A user with a job running keeps their place in line. With one worker, user 0 running and
    // turns_ [1,2], user 1 is taken, giving [2,1], then user 2, giving [1].
    if (running_.count(*turn) != 0) continue;
    user = *turn;
    turns_.erase(turn);
    std::deque<Job>& jobs = queued_[user];
    job = std::move(jobs.front());
    jobs.pop_front();
    // Back in line behind the others, for its next job.
    if (jobs.empty())
      queued_.erase(user);
    else
      turns_.push_back(user);
    running_.insert(user);
    return true;
  }
  return false;
}
