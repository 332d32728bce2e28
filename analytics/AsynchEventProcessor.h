#pragma once

#include <atomic>
#include <cstddef>
#include <deque>

#include "foundation/utils/EventUtils.h"
#include "foundation/utils/NativeCriticalSection.h"
#include "foundation/utils/NativeThread.h"

class AnalyticsData;

namespace AnalyticsFramework {

class AnalyticsManager;

// The sender thread of one pipeline and its queue: the thread sleeps on a
// wake event while the queue is empty and otherwise sends the oldest queued
// record through the manager's virtual sendEvent, one at a time.
//
// The queue is bounded (kQueueLimit): when it is full the oldest record is
// dropped, counted in the log, so a dead or stalling service never grows
// memory. Destruction sends whatever is still queued and joins the thread;
// discardQueue bounds that wait beforehand.
//
// Threads: addEvent and discardQueue from any thread; the queue is guarded
// by its lock, which is never held while a record is sent.
class AsynchEventProcessor {
 public:
  static constexpr size_t kQueueLimit = 1000;

  // Starts the sender thread; `manager` owns this processor and outlives it.
  explicit AsynchEventProcessor(AnalyticsManager* manager);
  // Sends every record still queued, then joins the thread. A processor
  // whose thread never started does not wait.
  ~AsynchEventProcessor();
  AsynchEventProcessor(const AsynchEventProcessor&) = delete;
  AsynchEventProcessor& operator=(const AsynchEventProcessor&) = delete;

  // The logger given at the pipeline's init (null: no lines). True.
  bool setLogger(void* logger);
  // Queues `record` and wakes the thread; false when the thread is not
  // running.
  bool addEvent(AnalyticsData* record);
  // Waits up to `seconds` (in 10 ms steps) for the queue to empty, then
  // drops what is left; the record being sent is not affected. Always true.
  bool discardQueue(unsigned int seconds);

 private:
  enum State : int { kStopRequested = 3, kRunning = 4, kFinished = 5 };

  static void MainThreadProc(void* processor);
  void run();
  // The oldest queued record, taken off the queue; null when it is empty.
  AnalyticsData* takeOldest();
  bool queueEmpty();

  std::atomic<int> state_{kRunning};  // 3 only by the destructor, 5 only by the thread
  std::atomic<void*> logger_{nullptr};
  AnalyticsManager* manager_;
  KIVO_Event_t wake_ = nullptr;  // auto-reset
  KIVOUtils::NativeThread thread_{false};
  bool threadStarted_ = false;

  KIVOUtils::NativeCriticalSection queueLock_;
  // Guarded by queueLock_. The records belong to the manager's sent table.
  std::deque<AnalyticsData*> queue_;
  size_t dropped_ = 0;
};

}  // namespace AnalyticsFramework
