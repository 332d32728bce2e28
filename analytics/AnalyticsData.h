#pragma once

#include <memory>

#include "analytics/AnalyticsEvent.h"
#include "foundation/utils/NativeCriticalSection.h"

// A manager's record of one event it created: the event, the send context
// the caller named, and whether the event went out.
//
// Threads: the flags and the context are guarded by the record's own lock.
// The event belongs to whichever thread holds the record outside the
// manager's tables (the sending caller or the sender thread); the manager
// hands it to one thread at a time.
class AnalyticsData {
 public:
  // Owns `event`.
  explicit AnalyticsData(std::unique_ptr<AnalyticsFramework::AnalyticsEvent> event);
  AnalyticsData(const AnalyticsData&) = delete;
  AnalyticsData& operator=(const AnalyticsData&) = delete;

  // Set once a send attempt ended with any result but "no context" (-8).
  void setIsEventSent(bool sent);
  bool getIsEventSent();
  // True from construction: nothing in the system clears it. The sender
  // thread drops a record whose flag is false without sending it.
  bool getShouldSend();

  // The text the caller passed to the send call (an api key, a descriptor
  // id), borrowed: it must stay valid until the event has been sent.
  void setContext(const char* context);
  const char* getContext();

  // Null once the event was sent or dropped: only its key and flags are kept
  // until the manager goes, so a long run's records stay small.
  AnalyticsFramework::AnalyticsEvent* event() { return event_.get(); }
  void releaseEvent() { event_.reset(); }

 private:
  KIVOUtils::NativeCriticalSection lock_;
  // Guarded by lock_.
  bool isEventSent_ = false;
  bool shouldSend_ = true;
  const char* context_ = nullptr;

  std::unique_ptr<AnalyticsFramework::AnalyticsEvent> event_;
};
