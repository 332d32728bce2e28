#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "analytics/AnalyticsManager.h"
#include "analytics/ETSInterface.h"

namespace AnalyticsFramework {

// The ZIR pipeline's manager (one per process, behind the ets C functions),
// with the table of registered client-app descriptors. A send stamps the
// event's time and source, sets "TimeStamp" (moved to the end of the
// parameters) and, unless present, "rezWorkflowID", and posts the event in
// an "<eventList>". A post the service accepted without acknowledging the
// event's GUID ("/EventListAck/EventAck/@eventGuid") is repeated once after 1
// second; a post that failed is not repeated.
class ETSManager : public AnalyticsManager {
 public:
  // Created on the first call, under a process-wide lock.
  static ETSManager* getInstance();
  // Destroys the instance, if any (events, records, GUID texts, descriptors).
  static void destroyInstance();

  // The endpoint and path of `environment`, the credentials, and the sender
  // thread; no thread when the environment's host is not configured.
  // Calling it twice is not supported.
  int init(void* logger, ETS_Environment environment, const char* proxyUser,
           const char* proxyPassword);
  int createCAD(const char** outId, const char* clientAppName, const char* clientAppVersion,
                const char* etsPrefix);
  int createEvent(const char** outGuid, const char* eventCode, const char* eventSubCode,
                  const char* userGuid, const char* eventReqActionCode, const char* userTID,
                  const char* blob);
  using AnalyticsManager::sendEvent;
  int sendEvent(AnalyticsData* record) override;
  // Sends what is still queued and stops the sender thread. 0.
  int shutDown();

 private:
  ETSManager();
  ~ETSManager() override;

  // The event source text of the descriptor `id`, looked up by its
  // characters; false when none is registered.
  bool eventSourceOf(const char* id, std::string& source);

  std::mutex descriptorsMutex_;
  // Guarded by descriptorsMutex_: id -> (descriptor XML, event source
  // "prefix.name.version"). Entries never move, so an id's text stays put.
  std::map<std::string, std::pair<std::string, std::string>> descriptors_;
};

}  // namespace AnalyticsFramework
