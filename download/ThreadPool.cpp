/*
 * Keeps the worker threads of one download in a map from index to thread and active flag, all fed
 * from the shared download job queue. Each public method holds the pool lock for its whole run, so
 * creating, destroying, pausing and switching threads never overlap. The two counts are atomics,
 * so their getters read them without the lock. Until createThreads succeeds, destroyAll and
 * pauseAll do nothing and the other methods find an empty map. An active flag records only the
 * pool's choice: pauseAll idles threads without clearing it, and resumeActive wakes exactly the
 * flagged ones.
 */
#include "download/ThreadPool.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// Threads start 10 ms apart; pauseAll looks at them every 10 ms.
constexpr auto kCreationPause = std::chrono::milliseconds(10);
constexpr auto kPausePoll = std::chrono::milliseconds(10);

}  // namespace

ThreadPool::ThreadPool(JobPoolContainer* jobs) : jobs_(jobs) { lock_.init(); }

ThreadPool::~ThreadPool() {
  destroyAll();
  lock_.destroy();
}

bool ThreadPool::createThreads(uint32_t count) {
  std::lock_guard<EngineMutex> hold(lock_);
  // Threads from an earlier call are torn down before new ones are made, so indexes restart at 0.
  destroyAllLocked();
  for (uint32_t i = 0; i < count; ++i) {
    auto thread = std::make_unique<WorkerThread>();
    std::this_thread::sleep_for(kCreationPause);
    // Each thread is bound to the download queue before run starts it.
    if (!thread->init(JobPoolContainer::kDownload, jobs_) || !thread->run()) {
      GDELogger::get().error("", "%s", "Failed to create a new worker thead .");
      // destroyAllLocked returns at once unless created_ is set, so it is set here to tear down
      // the threads made before this one. The failed thread is not in the map; its unique_ptr
      // destroys it on return.
      created_ = true;
      destroyAllLocked();
      return false;
    }
    thread->setThreadIndex(i);
    // Threads start inactive; nothing runs until the thread is activated.
    threads_[i] = Entry{std::move(thread), false};
  }
  threadCount_ = count;
  created_ = true;
  return true;
}

void ThreadPool::destroyAll() {
  std::lock_guard<EngineMutex> hold(lock_);
  destroyAllLocked();
}

void ThreadPool::destroyAllLocked() {
  if (!created_) return;
  // All threads are asked to stop first, so their jobs wind down together and each close below
  // waits only for what is left.
  for (auto& [index, entry] : threads_) entry.thread->stop();
  for (auto& [index, entry] : threads_) {
    entry.thread->close();
    entry.thread.reset();
  }
  threads_.clear();
  threadCount_ = 0;
  activeCount_ = 0;
  created_ = false;
}

void ThreadPool::pauseAll() {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!created_) return;
  // The loop below waits until every thread reports idle, and the lock held meanwhile keeps any
  // other pool call from resuming one.
  for (auto& [index, entry] : threads_) entry.thread->pause();
  while (true) {
    int busy = 0;
    for (auto& [index, entry] : threads_)
      if (entry.thread->state() != WorkerThread::kIdle) ++busy;
    if (busy == 0) return;
    std::this_thread::sleep_for(kPausePoll);
  }
}

void ThreadPool::cancelJobOnThread(uint32_t index) {
  std::lock_guard<EngineMutex> hold(lock_);
  const auto found = threads_.find(index);
  if (found != threads_.end()) found->second.thread->cancelCurrentJob();
}

void ThreadPool::activateNext() {
  std::lock_guard<EngineMutex> hold(lock_);
  GDELogger::get().trace("%s", "inside activate next thread api");
  for (auto& [index, entry] : threads_) {
    // The map is ordered by index, so the first inactive entry is the lowest one.
    if (entry.active) continue;
    entry.thread->resume();
    entry.active = true;
    GDELogger::get().trace("activating a thread - %u", index);
    ++activeCount_;
    return;
  }
}

void ThreadPool::deactivateLast() {
  std::lock_guard<EngineMutex> hold(lock_);
  // Walking in reverse finds the active thread with the highest index.
  for (auto entry = threads_.rbegin(); entry != threads_.rend(); ++entry) {
    if (!entry->second.active) continue;
    entry->second.thread->pause();
    entry->second.active = false;
    GDELogger::get().trace("deactivating a thread - %u", entry->first);
    --activeCount_;
    return;
  }
}

void ThreadPool::activateAll() {
  std::lock_guard<EngineMutex> hold(lock_);
  for (auto& [index, entry] : threads_) {
    entry.thread->resume();
    entry.active = true;
  }
  // Every thread is now active, so the active count equals the thread count.
  activeCount_ = threadCount_.load();
  GDELogger::get().info("thread count is %u and active thread count is %u", threadCount_.load(),
                        activeCount_.load());
}

void ThreadPool::resumeActive() {
  std::lock_guard<EngineMutex> hold(lock_);
  for (auto& [index, entry] : threads_)
    if (entry.active) entry.thread->resume();
}

uint32_t ThreadPool::threadState(uint32_t index) {
  std::lock_guard<EngineMutex> hold(lock_);
  const auto found = threads_.find(index);
  // An index without a thread reports stopped rather than failing.
  return found == threads_.end() ? uint32_t{WorkerThread::kStopped} : found->second.thread->state();
}
