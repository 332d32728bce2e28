#pragma once

#include <atomic>

#include "analytics/AnalyticsManager.h"
#include "analytics/IngestInterface.h"

namespace AnalyticsFramework {

// The ingest pipeline's manager (one per process, behind the ingest C
// functions). A send stamps the event's time, adds the workflow ID as
// "event.device_guid" and "event.session_guid" unless the event has both,
// and posts the JSON body with the api key as query pair and header; a post
// that fails is repeated once after 1 second, except when the proxy demands
// authentication.
class IngestManager : public AnalyticsManager {
 public:
  // Created on the first call, under a process-wide lock.
  static IngestManager* getInstance();
  // Destroys the instance, if any (every event, record and GUID text goes).
  static void destroyInstance();

  // The endpoint and path "/ingest/" of `environment`, the credentials (null
  // ones left empty), and the sender thread; no thread when the
  // environment's host is not configured. Calling it twice is not supported.
  int init(void* logger, Ingest_Environment environment, const char* proxyUser,
           const char* proxyPassword);
  int createEvent(const char** outGuid, const char* project, const char* ingestType);
  using AnalyticsManager::sendEvent;
  int sendEvent(AnalyticsData* record) override;
  // Sends what is still queued and stops the sender thread. 0.
  int shutDown();

 private:
  IngestManager();
  ~IngestManager() override;

  std::atomic<Ingest_Environment> environment_{INGEST_ENVIRONMENT_PRODUCTION};
};

}  // namespace AnalyticsFramework
