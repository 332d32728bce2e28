#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "download/BaseJob.h"
#include "download/EngineMutex.h"
#include "download/IThread.h"
#include "download/JobPoolContainer.h"

// A thread that takes jobs of its kind from a download's JobPoolContainer
// and runs them: a downloader (its number in the pool passed to each job)
// or the serializer. Idle at first; resume makes it run, pause makes it idle
// once its current job has left off, stop and close end it. The thread lock
// guards the current job: the thread holds it while taking or dropping a
// job, never while a job runs; pause, resume, stop, cancelCurrentJob and
// close hold it while they reach the job. Driven by one thread at a time
// (its pool or the download manager).
class WorkerThread : public IThread {
 public:
  enum State : uint32_t {
    kPauseRequested = 0,
    kIdle = 1,
    kStopping = 2,
    kStopped = 3,
    kRunning = 4,
  };

  WorkerThread();
  ~WorkerThread() override;  // joins the thread when one runs
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // False (logged) for an unknown kind or no pool.
  [[nodiscard]] bool init(uint32_t kind, JobPoolContainer* pool);
  // Starts the thread idle (closing one still running first); false
  // (logged with errno) when it cannot start.
  bool run() override;
  // False for a stopped or uninitialised thread.
  bool pause() override;
  bool resume() override;
  // Asks the thread and its job to stop; does not wait. True.
  bool stop() override;
  bool alive() override { return true; }
  // Stops the thread and waits for it: its job gets about 3 s to stop before
  // it is forced, and about 10 s before the thread is joined regardless.
  // True.
  bool close();
  // Forces the current job to terminate (its transfer is cancelled).
  void cancelCurrentJob();

  uint32_t state() const { return state_.load(); }
  void setThreadIndex(uint32_t index) { index_.store(index); }
  uint32_t threadIndex() const { return index_.load(); }

 private:
  static void* threadProc(void* self);
  void loop();
  // Puts the current job back at the front of its queue.
  void requeueCurrent();
  void join();
  // Sets the state and wakes the thread wherever it waits.
  void setStateAndWake(uint32_t state);

  bool initialised_ = false;
  EngineMutex lock_;
  pthread_t handle_{};
  bool running_ = false;              // handle_ holds a thread not yet joined
  std::unique_ptr<BaseJob> current_;  // guarded by lock_
  std::condition_variable_any wake_;  // with lock_: the state changed
  JobPoolContainer::Kind kind_ = JobPoolContainer::kDownload;
  JobPoolContainer* pool_ = nullptr;
  std::atomic<uint32_t> state_{kIdle};
  std::atomic<uint32_t> index_{0};
};
