#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "analytics/AnalyticsCodes.h"
#include "analytics/AnalyticsData.h"
#include "analytics/AnalyticsEvent.h"
#include "analytics/ObjectMap.h"

namespace AnalyticsFramework {

class AsynchEventProcessor;

// The engine under both pipelines. It keeps the events its pipeline created
// in a pending table keyed by the GUID text the caller received (found only
// by that very pointer), adds properties to them, and sends each one at once
// on the caller's thread or through its sender thread (AsynchEventProcessor).
// Posts go over HTTPS through KIVOUtils::HTTPConnector, certificates always
// verified. The manager owns every GUID text, record and event it made until
// it is destroyed; a record's event is freed once it was sent or dropped.
//
// Threads: callers of the pipeline's C functions, any thread, and the sender
// thread. Each table has its own lock, held only for a lookup, insertion or
// removal, never two at once and never during a post. init and shutDown run
// while no other thread uses the pipeline.
class AnalyticsManager {
 public:
  using Pairs = std::multimap<std::string, std::string>;

  // `component`: the class name its lines carry.
  explicit AnalyticsManager(const char* component);
  // Frees every GUID text, record and event of both tables.
  virtual ~AnalyticsManager();
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  // Builds the body of one event and posts it with the pipeline's retry
  // rule; called on the sending caller's thread or on the sender thread.
  virtual int sendEvent(AnalyticsData* record) = 0;

  // For a non-null host the endpoint becomes "https://" + host. Always 0.
  int setEndPoint(const char* host);
  // Each non-null argument replaces the stored text. Always 0.
  int setProxyAuthentication(const char* user, const char* password);
  // 0; -7 when no pending event has this very GUID pointer; -2 when the
  // property cannot be set.
  int addPropertyToEvent(const char* guid, const char* name, const char* value);
  // Sends the pending event `guid` for `context` (borrowed until sent). Mode
  // 2 queues it: 0, or -1 when the sender thread is not running. Any other
  // mode sends it now and answers the virtual sendEvent's result. An event
  // handed over (queued, or sent with a result of at least 0) is no longer
  // found: -7 afterwards. -3 for a null guid.
  int sendEvent(const char* context, const char* guid, Event_SendMode mode);
  // POSTs `body` to the endpoint and path with the query pairs appended
  // (names and values percent-encoded) and `headers`, waiting 30 s at most.
  // 0 on a response below 400; -5 on time-out; -9 when the proxy demands
  // authentication; -1 otherwise (HTTP statuses 400 to 599 included).
  int sendRawData(std::string& response, const std::string& body, const Pairs& query,
                  const Pairs& headers);
  // discardQueue(seconds) on the sender thread's queue. Always 0.
  int discardAllQueuedEventsAfterTimeout(unsigned int seconds);

 protected:
  // Files `event` as pending under a new GUID text, stored through `outGuid`.
  // 0, or -2 when no GUID can be made (the event is dropped).
  int addCreatedEvent(std::unique_ptr<AnalyticsEvent> event, const char** outGuid);
  // Starts and stops the sender thread (the pipeline's init and shutDown).
  void startProcessor();
  void stopProcessor();

  void setLogger(void* logger) { logger_.store(logger); }
  void* logger() const { return logger_.load(); }
  const char* component() const { return component_; }
  void setPath(const std::string& path);
  // "" until an endpoint is set: nothing is posted then.
  std::string endpoint() const;

 private:
  using EventTable = ObjectMap<const char*, AnalyticsData>;

  // Takes the pending record of this very pointer off the pending table.
  AnalyticsData* claimPending(const char* guid);
  void fileRecord(EventTable& table, const char* guid, AnalyticsData* record);
  static void deleteMapData(EventTable& table);

  const char* const component_;
  std::atomic<void*> logger_{nullptr};
  std::unique_ptr<AsynchEventProcessor> processor_;

  mutable std::mutex textsMutex_;
  // Guarded by textsMutex_.
  std::string endpoint_;
  std::string path_;
  std::string proxyUser_;
  std::string proxyPassword_;

  EventTable pending_;  // created, not yet handed to a send
  EventTable sent_;     // queued or sent
};

}  // namespace AnalyticsFramework
