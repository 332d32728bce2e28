/*
 * Each accessor holds the record's own lock for a single read or write, so a sending caller and
 * the sender thread never see a half-written flag or context; the event is moved in once at
 * construction and is not guarded by that lock.
 */
#include "analytics/AnalyticsData.h"

#include <utility>

using KIVOUtils::AutoAcquireCriticalSection;

AnalyticsData::AnalyticsData(std::unique_ptr<AnalyticsFramework::AnalyticsEvent> event)
    : event_(std::move(event)) {}

void AnalyticsData::setIsEventSent(bool sent) {
  AutoAcquireCriticalSection hold(lock_);
  isEventSent_ = sent;
}

bool AnalyticsData::getIsEventSent() {
  AutoAcquireCriticalSection hold(lock_);
  return isEventSent_;
}

bool AnalyticsData::getShouldSend() {
  AutoAcquireCriticalSection hold(lock_);
  return shouldSend_;
}

void AnalyticsData::setContext(const char* context) {
  AutoAcquireCriticalSection hold(lock_);
  context_ = context;
}

const char* AnalyticsData::getContext() {
  AutoAcquireCriticalSection hold(lock_);
  return context_;
}
