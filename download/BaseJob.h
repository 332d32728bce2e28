#pragma once

#include <atomic>
#include <cstdint>

// One unit of a download's work, run by a worker thread of its kind: a
// DownloadJob fetches a segment, a FileSerializerJob writes a run of it to
// the part file. The state is read and changed by the thread that runs the
// job and by the threads that pause, resume or stop it; every change is one
// atomic step.
class BaseJob {
 public:
  enum State : uint32_t {
    kPaused = 0,         // paused while running
    kReady = 1,          // created, queued
    kStopRequested = 2,  // "cancelled"
    kStopped = 3,
    kRunning = 4,
    kFinished = 5,
    kFailed = 7,          // unrecoverable: dropped by its thread
    kBackOffWaiting = 8,  // queued again; its thread idles until resumed
  };
  // What `execute` answers; how the worker thread treats each.
  enum Result : uint32_t {
    kDone = 0,       // deleted
    kRetry = 1,      // reset and queued again at the front (dropped in kFailed)
    kRequeue = 2,    // queued again at the front (kBackOffWaiting: the thread idles)
    kCancelled = 3,  // queued again at the front
  };

  explicit BaseJob(uint32_t jobId) : jobId_(jobId) {}
  virtual ~BaseJob() = default;
  BaseJob(const BaseJob&) = delete;
  BaseJob& operator=(const BaseJob&) = delete;

  // On the thread of the job's kind; `threadIndex` is that thread's number
  // in its pool. A Result.
  virtual uint32_t execute(uint32_t threadIndex) = 0;
  // False (logged) for a job stopped, stopping or finished; else a running
  // job becomes kPaused, any other kReady.
  virtual bool pauseJob();
  // False (logged) for a job stopped, stopping or finished; else kRunning.
  virtual bool resumeJob();
  // kStopped and kFinished become kStopped, every other state
  // kStopRequested. True.
  virtual bool stop();
  virtual bool forceTerminate() = 0;
  virtual bool reset() = 0;

  uint32_t jobId() const { return jobId_; }
  uint32_t state() const { return state_.load(); }
  void setState(uint32_t state) { state_.store(state); }

 protected:
  // The start of `execute`: kRunning, unless a stop was asked for before the
  // job began (then kStopped and false).
  bool beginRun();

 private:
  const uint32_t jobId_;  // the segment index
  std::atomic<uint32_t> state_{kReady};
};
