#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "download/DLEInputStruct.h"
#include "download/DLEPrefStruct.h"
#include "download/DleErrorInfo.h"
#include "download/DleTypes.h"
#include "download/DownloadGlobalData.h"
#include "download/EngineMutex.h"
#include "download/EngineTimings.h"
#include "download/IDleIntercept.h"
#include "download/ThreadPool.h"
#include "download/WorkerThread.h"

class AdaptiveThreadController;

// The controller of one file download: plans its segments (fresh, or
// resumed from the meta file), runs the serializer and downloader threads,
// and a monitor thread that every 10 ms tick reports progress (every
// 200 ms), statistics and hangs (every second), acts on classified errors
// (every 500 ms), lets the thread controller change the number of active
// downloaders, and finishes the download.
//
// Locks, always taken in this order: the manager lock serialises the public
// operations (all but addIntercept, getStatus and getLastError); the control
// lock serialises what starts, pauses, resumes, stops and destroys the
// threads, and the state changes that go with it. The monitor takes only the
// control lock and re-checks the state under it, so a stop, which waits for
// the monitor with the manager lock held but the control lock free, never
// waits for a monitor that waits for it. Intercepts run on the engine's
// threads, some with the control lock held: they must not call this
// download's operations. The status word turns to an end (complete,
// finishing failed, fatal) or to paused after an error only once the
// intercepts of that event are done; a stop ends every call.
class FileDownloadManager {
 public:
  // Manager states.
  enum State : uint32_t {
    kPausing = 0,
    kPaused = 1,
    kStopping = 2,
    kStopped = 3,
    kRunning = 4,
    kComplete = 5,
    kFinishingFailed = 6,
    kFatalError = 7,
  };

  explicit FileDownloadManager(const EngineTimings& timings = EngineTimings());
  ~FileDownloadManager();  // stops the download
  FileDownloadManager(const FileDownloadManager&) = delete;
  FileDownloadManager& operator=(const FileDownloadManager&) = delete;

  // The handle's operations; each answers a dle_status.
  dle_status init(const DLEInputStruct& input);
  dle_status addIntercept(IDleIntercept::InterceptType type, IDleIntercept* intercept);
  dle_status startDownload();
  dle_status stopDownload();
  dle_status pause();
  dle_status resume();
  dle_status setPreferences(const DLEPrefStruct& preferences);
  dle_status getRemoteFileInfo(uint64_t& size, uint8_t& ranges);
  dle_status getStatus(DleStatusRecord& status);
  dle_status getLastError(DleErrorInfo& error);

  uint32_t state() const { return state_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Planning.
  // The download's bytes split into segments of the session's size, the rest
  // in a last, shorter one.
  struct SegmentSplit {
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t full = 0;
    uint64_t rest = 0;
    uint64_t count() const { return full + (rest != 0 ? 1 : 0); }
  };
  // Readies the pool for the split; false when it cannot hold it.
  bool preparePool(SegmentSplit& split);
  // Segment `index` of the split, taken from the pool and placed; null, logged,
  // when the pool gives none.
  Segment* placeSegment(const SegmentSplit& split, uint64_t index);
  dle_status createSegments();
  dle_status createSingleSegment();
  dle_status createJobsFromMetaFile();
  dle_status planJobs();
  bool startSerializer();
  dle_status runThisThread();
  void joinMonitor();

  // The monitor.
  static void* monitorProc(void* self);
  void monitor();
  void activateDownloaders();
  void progressReport();
  void sendStatistics();
  void checkHungThreads();
  void handleErrors(bool& finished);
  void controlThreads(AdaptiveThreadController& controller);
  void finish();
  // The last progress report with `status`, then the status word.
  void endWith(uint32_t status);
  // Sleeps `duration` in ticks, leaving early once the download stops.
  void sleepUnlessStopped(std::chrono::milliseconds duration);

  dle_status stopDownloadLocked();  // with the manager lock held

  // With the control lock held.
  dle_status stopAllThreadsLocked();
  void pauseLocked();
  void destroyThreadsLocked();
  // Whether the server's ETag now differs from the stored one; nothing when
  // the server did not answer with one (its error is in the last error).
  std::optional<bool> hasETagChanged();
  bool fetchETAGValueFromServer(std::string& etag);
  bool stoppingOrStopped() const;

  const EngineTimings timings_;
  DownloadGlobalData data_;
  pthread_t monitor_{};
  bool monitorRunning_ = false;  // guarded by lock_
  std::atomic<bool> initialised_{false};
  EngineMutex lock_;         // the manager lock
  EngineMutex controlLock_;  // the control lock
  // Used by the monitor alone.
  int deadConnections_ = 0;
  uint64_t callsSinceChange_ = 0;
  ThreadPool pool_;
  std::unique_ptr<WorkerThread> serializer_;  // guarded by controlLock_
  std::atomic<uint32_t> state_{kStopped};
  Clock::time_point startTime_;
};
