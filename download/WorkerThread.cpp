/*
 * Runs one pthread that takes jobs of a single kind from a shared JobPoolContainer and executes
 * them one at a time. Control passes through the atomic state_: pause, resume, stop and close set
 * it through setStateAndWake and pass the same request on to the job held in current_, while loop
 * reads it before each job to idle, fetch or leave. lock_ guards current_ and pairs with wake_, so
 * an idle thread wakes as soon as its state changes. init must succeed before run; close, also
 * called by the destructor, stops the thread and joins it.
 */
#include "download/WorkerThread.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

// An idle thread, or one that finds no job, looks again after this long (or
// as soon as it is resumed or a job is queued).
constexpr auto kIdleWait = std::chrono::milliseconds(100);
// close checks its job every 10 ms: it forces the job at the 300th check
// (about 3 s) and gives up waiting at the 1000th (about 10 s).
constexpr auto kCloseCheck = std::chrono::milliseconds(10);
// Counted from 0, so check 299 is the 300th.
constexpr int kForceAtCheck = 299;
constexpr int kAbandonAtCheck = 999;

// The job's execute has left off or is about to.
bool JobEnded(uint32_t state) {
  // Backing-off counts as ended, since such a job leaves execute and is requeued.
  return state == BaseJob::kStopped || state == BaseJob::kFinished || state == BaseJob::kFailed ||
         state == BaseJob::kBackOffWaiting;
}

}  // namespace

WorkerThread::WorkerThread() { lock_.init(); }

WorkerThread::~WorkerThread() {
  close();
  lock_.destroy();
}

bool WorkerThread::init(uint32_t kind, JobPoolContainer* pool) {
  // Kinds above the serialization kind, or a missing pool, leave the thread uninitialised, and run
  // then refuses to start it.
  if (kind > JobPoolContainer::kSerialization || pool == nullptr) {
    GDELogger::get().error("", "%s", "WorkerThread::init : invalid paramters");
    initialised_ = false;
    return false;
  }
  kind_ = static_cast<JobPoolContainer::Kind>(kind);
  pool_ = pool;
  initialised_ = true;
  return true;
}

bool WorkerThread::run() {
  kivo::Logger& log = GDELogger::get();
  if (!initialised_) {
    log.error("", "%s", "Thread is not initialized, so it cannot run");
    return false;
  }
  if (running_) {
    log.trace("thread (%u) is already running. Closing it first", threadIndex());
    // A second run first closes the running thread, so one WorkerThread never owns two pthreads.
    close();
  }
  // The state is set before the pthread starts, so the loop's first pass finds it idle, not
  // stopped.
  state_ = kIdle;
  if (const int error = pthread_create(&handle_, nullptr, &WorkerThread::threadProc, this);
      error != 0) {
    log.error("", "failed to create a new thread. Fatal Error. %d", error);
    return false;
  }
  running_ = true;
  index_ = 0;
  return true;
}

bool WorkerThread::pause() {
  const uint32_t now = state();
  if (!initialised_ || now == kStopped || now == kStopping) {
    GDELogger::get().trace("%s", "thread is either stopped or not initialized");
    return false;
  }
  GDELogger::get().trace("pausing the thread (%u)", threadIndex());
  // The state changes first so the loop stops taking jobs; then the job already running is asked
  // to pause.
  setStateAndWake(kPauseRequested);
  std::lock_guard<EngineMutex> hold(lock_);
  if (current_) current_->pauseJob();
  return true;
}

bool WorkerThread::resume() {
  const uint32_t now = state();
  if (!initialised_ || now == kStopped || now == kStopping) {
    GDELogger::get().info("%s", "thread is either stopped or not initialized");
    return false;
  }
  GDELogger::get().trace("running the thread (%u)", threadIndex());
  setStateAndWake(kRunning);
  std::lock_guard<EngineMutex> hold(lock_);
  if (current_) current_->resumeJob();
  return true;
}

bool WorkerThread::stop() {
  // Already stopped, or never set up, counts as success.
  if (!initialised_ || state() == kStopped) return true;
  setStateAndWake(kStopping);
  std::lock_guard<EngineMutex> hold(lock_);
  if (current_) current_->stop();
  return true;
}

void WorkerThread::cancelCurrentJob() {
  std::lock_guard<EngineMutex> hold(lock_);
  if (current_) current_->forceTerminate();
}

bool WorkerThread::close() {
  if (!initialised_) return true;
  // Stopping is set first, so the loop leaves at its next check instead of fetching another job.
  setStateAndWake(kStopping);
  {
    std::lock_guard<EngineMutex> hold(lock_);
    if (current_) {
      current_->stop();
      // The lock is held for the whole wait, so current_ cannot be replaced while it is watched;
      // the loop takes the lock only after the job's execute returns.
      for (int check = 0; !JobEnded(current_->state()); ++check) {
        if (check == kForceAtCheck) {
          GDELogger::get().info("forcing the job (%u) to terminate.", current_->jobId());
          current_->forceTerminate();
        }
        if (check == kAbandonAtCheck) {
          GDELogger::get().info("job (%u) is still not terminated. Closing the thread handle now",
                                current_->jobId());
          // After about 10 s the wait ends without the job ending, and the thread is joined
          // anyway.
          break;
        }
        std::this_thread::sleep_for(kCloseCheck);
      }
    }
  }
  join();
  state_ = kStopped;
  return true;
}

void WorkerThread::setStateAndWake(uint32_t state) {
  state_ = state;
  {
    // Notifying under the lock means a thread about to wait in wake_ cannot miss the change
    // between checking its predicate and sleeping.
    std::lock_guard<EngineMutex> hold(lock_);
    wake_.notify_all();
  }
  // A thread blocked in waitForJob waits on the pool, not on wake_, so the pool is woken too.
  pool_->wake(kind_);
}

void WorkerThread::join() {
  if (!running_) return;
  GDELogger::get().trace("trying to close the thread handle (%u)", threadIndex());
  if (const int error = pthread_join(handle_, nullptr); error != 0)
    GDELogger::get().warn("", "failed to join with the current worker thread (%u)", threadIndex());
  running_ = false;
}

// pthread entry point: the object pointer passed to pthread_create comes back here as `self`.
void* WorkerThread::threadProc(void* self) {
  static_cast<WorkerThread*>(self)->loop();
  return nullptr;
}

void WorkerThread::requeueCurrent() {
  std::unique_ptr<BaseJob> job;
  {
    std::lock_guard<EngineMutex> hold(lock_);
    // The job is taken out under the lock but queued outside it, so lock_ is not held while the
    // pool is reached.
    job = std::move(current_);
  }
  if (job) (void)pool_->enqueueJobAtFront(std::move(job), kind_);
}

void WorkerThread::loop() {
  while (true) {
    uint32_t now = state();
    if (now == kStopping || now == kStopped) break;
    // The swap happens only if the state is still pause-requested, so a resume that set running in
    // between is kept.
    if (now == kPauseRequested) state_.compare_exchange_strong(now, kIdle);
    if (state() == kIdle) {
      std::unique_lock<EngineMutex> hold(lock_);
      // The wait ends on any state change or after 100 ms, whichever comes first.
      wake_.wait_for(hold, kIdleWait, [this] { return state() != kIdle; });
      continue;
    }
    BaseJob* job = nullptr;
    {
      std::lock_guard<EngineMutex> hold(lock_);
      std::unique_ptr<BaseJob> next;
      if (pool_->popNextJob(next, kind_)) {
        // A pause or stop may arrive between the state check and the pop; the job then goes back
        // to the front, keeping its place in the queue.
        if (state() == kRunning)
          current_ = std::move(next);
        else
          (void)pool_->enqueueJobAtFront(std::move(next), kind_);
      }
      job = current_.get();
    }
    if (job == nullptr) {
      // No job was taken: wait until one is queued, the state leaves running or 100 ms pass.
      pool_->waitForJob(kind_, kIdleWait, [this] { return state() != kRunning; });
      continue;
    }
    switch (job->execute(index_.load())) {
      case BaseJob::kDone: {
        // Declared before the lock guard, so the finished job is destroyed after the lock is
        // released.
        std::unique_ptr<BaseJob> done;
        std::lock_guard<EngineMutex> hold(lock_);
        done = std::move(current_);
        break;
      }
      case BaseJob::kRetry:
        // reset prepares the job for another attempt; a job left failed is dropped instead of
        // being retried forever.
        job->reset();
        if (job->state() == BaseJob::kFailed) {
          GDELogger::get().info(
              "%s",
              "WorkerThread::ThreadProc Current job is in Error State which is not recoverable");
          std::unique_ptr<BaseJob> dropped;
          std::lock_guard<EngineMutex> hold(lock_);
          dropped = std::move(current_);
        } else {
          requeueCurrent();
        }
        break;
      case BaseJob::kRequeue:
        if (job->state() == BaseJob::kBackOffWaiting) {
          // A backing-off job idles the thread, which then waits up to 100 ms before the next
          // fetch. The swap applies only while running, so a pause or stop is not overwritten.
          uint32_t running = kRunning;
          state_.compare_exchange_strong(running, kIdle);
        }
        requeueCurrent();
        break;
      default:
        requeueCurrent();
        break;
    }
  }
  // Puts back any job still held when the loop ends, so leaving the thread loses no job.
  requeueCurrent();
}
