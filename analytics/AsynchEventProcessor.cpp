/*
 * Runs one pipeline's sender thread. The constructor makes an auto-reset wake event and starts the
 * thread; addEvent pushes records onto a bounded deque under queueLock_ and signals the event. The
 * thread takes the oldest record, sends it through the manager outside the lock and releases the
 * record's event. discardQueue polls the same queue until it empties and then releases what is
 * left. The destructor requests a stop, wakes the thread and joins it, and the thread drains the
 * queue before it exits.
 */
#include "analytics/AsynchEventProcessor.h"

#include <chrono>
#include <string>
#include <thread>

#include "analytics/AnalyticsData.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/utils/LogLevel.h"

namespace AnalyticsFramework {

namespace {

using KIVOUtils::AutoAcquireCriticalSection;
using KIVOUtils::EventUtils;

constexpr char kComponent[] = "AsynchEventProcessor";
constexpr auto kDiscardPoll = std::chrono::milliseconds(10);
constexpr int kWaitFailed = 2;

// The record's event GUID, for log lines; "" once its event is gone.
std::string GuidOf(AnalyticsData* record) {
  return record->event() != nullptr ? record->event()->guid() : "";
}

}  // namespace

AsynchEventProcessor::AsynchEventProcessor(AnalyticsManager* manager) : manager_(manager) {
  // Without a wake event the thread could only spin: it is not started, and
  // every queued send is refused.
  wake_ = EventUtils::CreateEvnt();
  // threadStarted_ becomes true only when both the event and the thread were created; it never
  // changes afterwards, so addEvent reads it without the lock.
  if (wake_ != nullptr) threadStarted_ = thread_.createNativeThread(&MainThreadProc, this);
}

AsynchEventProcessor::~AsynchEventProcessor() {
  AnalyticsLog(logger_.load(), kivo::INFO, kComponent, "%s",
               "Waiting for the async thread to get the task completed");
  // The stop is stored before the wake. If the order were reversed, the thread could wake, find
  // the queue empty, still see kRunning and wait again with no further wake, so the join would
  // never return.
  state_.store(kStopRequested);
  if (threadStarted_) {
    EventUtils::SetEvnt(wake_);
    // run returns only when the queue is empty and the stop was seen, so this join waits for every
    // queued record to be sent.
    thread_.waitForFinish();
    AnalyticsLog(logger_.load(), kivo::DEBUG, kComponent, "%s", "Cleaning up the event queue");
  }
  if (wake_ != nullptr) EventUtils::DestroyEvent(wake_);
  AutoAcquireCriticalSection hold(queueLock_);
  queue_.clear();
  manager_ = nullptr;
}

bool AsynchEventProcessor::setLogger(void* logger) {
  logger_.store(logger);
  return true;
}

bool AsynchEventProcessor::addEvent(AnalyticsData* record) {
  const std::string guid = GuidOf(record);
  if (!threadStarted_) {
    AnalyticsLog(logger_.load(), kivo::INFO, kComponent,
                 "Thread is not live. So event with guid '%s' will NOT not be sent", guid.c_str());
    return false;
  }
  std::string droppedGuid;
  size_t dropped = 0;
  {
    AutoAcquireCriticalSection hold(queueLock_);
    // Example: with kQueueLimit 1000 and 1000 records queued, the next add first drops the front
    // one. dropped_ counts over the processor's whole life, so the third drop logs "3 dropped so
    // far".
    if (queue_.size() >= kQueueLimit) {
      AnalyticsData* oldest = queue_.front();
      queue_.pop_front();
      droppedGuid = GuidOf(oldest);
      // Never to be sent: only its key and flags stay with the manager.
      oldest->releaseEvent();
      dropped = ++dropped_;
    }
    queue_.push_back(record);
  }
  // The wake is signalled after the lock is released. Several adds before the thread wakes
  // collapse into one signal of the auto-reset event, which is enough because run keeps taking
  // records until takeOldest returns null.
  EventUtils::SetEvnt(wake_);
  // The warning is logged outside the lock, using the GUID and count copied inside it.
  if (dropped != 0)
    AnalyticsLog(logger_.load(), kivo::WARN, kComponent,
                 "Event queue full: dropped the oldest event '%s' (%zu dropped so far)",
                 droppedGuid.c_str(), dropped);
  AnalyticsLog(logger_.load(), kivo::DEBUG, kComponent,
               "Event with guid '%s' is added to the queue", guid.c_str());
  return true;
}

bool AsynchEventProcessor::discardQueue(unsigned int seconds) {
  AnalyticsLog(logger_.load(), kivo::INFO, kComponent,
               "Waiting for maximum %d seconds before discarding all queued up events.",
               static_cast<int>(seconds));
  // Example: 5 seconds gives 5 * 1000 / 10 = 500 polls of 10 ms; 0 seconds gives no wait at all.
  // The 64-bit product cannot overflow for any unsigned int.
  const unsigned long long polls = static_cast<unsigned long long>(seconds) * 1000 / 10;
  // The loop ends early once the queue is empty. A record the thread is sending has already been
  // taken off, so it does not hold the wait.
  for (unsigned long long i = 0; i < polls && !queueEmpty(); ++i)
    std::this_thread::sleep_for(kDiscardPoll);
  std::deque<AnalyticsData*> left;
  {
    AutoAcquireCriticalSection hold(queueLock_);
    // Swapping leaves the queue empty under the lock and lets the records be released without
    // holding it.
    left.swap(queue_);
  }
  if (left.empty()) return true;
  AnalyticsLog(logger_.load(), kivo::INFO, kComponent,
               "Discarding all the queued up events. Total %d events will be discared",
               static_cast<int>(left.size()));
  for (AnalyticsData* record : left) record->releaseEvent();
  return true;
}

void AsynchEventProcessor::MainThreadProc(void* processor) {
  static_cast<AsynchEventProcessor*>(processor)->run();
}

void AsynchEventProcessor::run() {
  for (;;) {
    AnalyticsData* record = takeOldest();
    if (record == nullptr) {
      // The stop is checked only when the queue is empty, so every record queued before the
      // destructor ran is still sent.
      if (state_.load() == kStopRequested) break;
      if (EventUtils::WaitforEvent(wake_, -1) == kWaitFailed)
        AnalyticsLog(logger_.load(), kivo::WARN, kComponent, "%s", "failure in WaitforEvent");
      // After the wait, whether it failed or not, the loop looks at the queue again instead of
      // trusting the signal.
      continue;
    }
    const std::string guid = GuidOf(record);
    if (!record->getShouldSend()) {
      AnalyticsLog(logger_.load(), kivo::INFO, kComponent,
                   "Event with guid '%s' has been discarded. So it won't be sent", guid.c_str());
      record->releaseEvent();
      continue;
    }
    AnalyticsLog(logger_.load(), kivo::INFO, kComponent, "Event with guid '%s' is being sent",
                 guid.c_str());
    // A "no context" result leaves the sent flag false; every other result marks the record as
    // sent.
    if (manager_->sendEvent(record) != kAnalyticsNoContext) record->setIsEventSent(true);
    // The event is released after each attempt, so the manager no longer finds its GUID.
    record->releaseEvent();
  }
  state_.store(kFinished);
  AnalyticsLog(logger_.load(), kivo::INFO, kComponent, "%s",
               "Async thread is completed. Now exiting from function.");
}

AnalyticsData* AsynchEventProcessor::takeOldest() {
  AutoAcquireCriticalSection hold(queueLock_);
  if (queue_.empty()) return nullptr;
  AnalyticsData* record = queue_.front();
  queue_.pop_front();
  return record;
}

bool AsynchEventProcessor::queueEmpty() {
  AutoAcquireCriticalSection hold(queueLock_);
  return queue_.empty();
}

}  // namespace AnalyticsFramework
