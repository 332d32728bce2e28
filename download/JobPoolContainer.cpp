/*
 * Keeps one locked deque per job kind and moves jobs through it. enqueueJob and enqueueJobAtFront
 * both go through put, which wakes one waiter, and popNextJob takes from the front. A worker can
 * block in waitForJob until its queue holds a job, its stop predicate holds, or the timeout
 * passes. wake rouses every waiter of a kind so each checks that predicate again. The locks are
 * initialised in the constructor and destroyed in the destructor, after clear has emptied the
 * queues.
 */
#include "download/JobPoolContainer.h"

#include <mutex>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

JobPoolContainer::JobPoolContainer() {
  // Each lock must be initialised before any queue operation takes it.
  for (Queue& queue : queues_) queue.lock.init();
}

JobPoolContainer::~JobPoolContainer() {
  // clear takes each queue's lock, so it has to run before the locks are destroyed.
  clear();
  for (Queue& queue : queues_) queue.lock.destroy();
}

bool JobPoolContainer::popNextJob(std::unique_ptr<BaseJob>& out, Kind kind) {
  Queue& queue = queues_[kind];
  std::lock_guard<EngineMutex> hold(queue.lock);
  if (queue.jobs.empty()) return false;
  out = std::move(queue.jobs.front());
  queue.jobs.pop_front();
  return true;
}

bool JobPoolContainer::put(std::unique_ptr<BaseJob> job, Kind kind, bool front,
                           const char* refusal) {
  if (!job) {
    // The null check comes before any lock is taken, so a refused job leaves the queue and its
    // waiters untouched.
    GDELogger::get().error("", "%s", refusal);
    return false;
  }
  Queue& queue = queues_[kind];
  std::lock_guard<EngineMutex> hold(queue.lock);
  if (front)
    queue.jobs.push_front(std::move(job));
  else
    queue.jobs.push_back(std::move(job));
  // Wakes only one waiter for each job put.
  queue.queued.notify_one();
  return true;
}

bool JobPoolContainer::enqueueJobAtFront(std::unique_ptr<BaseJob> job, Kind kind) {
  return put(std::move(job), kind, true,
             "JobPoolContainer::enqueueJobAtFront : invalid parameters. ");
}

bool JobPoolContainer::enqueueJob(std::unique_ptr<BaseJob> job, Kind kind) {
  return put(std::move(job), kind, false, "JobPoolContainer::enqueueJob : invalid parameters. ");
}

int32_t JobPoolContainer::countJobs(Kind kind) {
  Queue& queue = queues_[kind];
  std::lock_guard<EngineMutex> hold(queue.lock);
  return static_cast<int32_t>(queue.jobs.size());
}

void JobPoolContainer::waitForJob(Kind kind, std::chrono::milliseconds timeout,
                                  const std::function<bool()>& stopWaiting) {
  Queue& queue = queues_[kind];
  std::unique_lock<EngineMutex> hold(queue.lock);
  // Returns without saying why it woke: a job, stopWaiting and the timeout all look the same, so
  // the caller must check the queue or its stop state again.
  queue.queued.wait_for(hold, timeout,
                        [&queue, &stopWaiting] { return !queue.jobs.empty() || stopWaiting(); });
}

void JobPoolContainer::wake(Kind kind) {
  Queue& queue = queues_[kind];
  std::lock_guard<EngineMutex> hold(queue.lock);
  // The caller sets its stop state before calling wake. The waiter checks the predicate with this
  // lock held, so it either sees the new state or is already waiting when this notify arrives.
  queue.queued.notify_all();
}

void JobPoolContainer::clear() {
  for (Queue& queue : queues_) {
    while (true) {
      // Declared inside the loop, so each popped job is destroyed at the end of its iteration,
      // after the lock scope has closed; a job's destructor never runs with the queue locked.
      std::unique_ptr<BaseJob> job;
      {
        std::lock_guard<EngineMutex> hold(queue.lock);
        // Checked under the lock on every pass, so jobs that other threads put during clear are
        // also removed until the queue is seen empty.
        if (queue.jobs.empty()) break;
        job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
      }
    }
  }
}
