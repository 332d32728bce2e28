/*
 * Implements the process-wide manager behind the ets C functions. It maps each environment to a
 * service host and path, keeps registered client-app descriptors in a locked map, and builds and
 * posts events. A send first looks up the event's descriptor by its context id to get the event
 * source. It then stamps the time and workflow id, wraps the event XML in an "<eventList>"
 * document, and posts it through the base class's sendRawData. The service's XML answer is checked
 * for the event's GUID, and a post that got through without that acknowledgement is repeated once
 * after a pause. init sets the endpoint that the sender thread needs.
 */
#include "analytics/ETSManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsHosts.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/ClientAppDescriptor.h"
#include "analytics/ETSEvent.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"

namespace AnalyticsFramework {

namespace {

constexpr char kComponent[] = "ETSManager";
constexpr char kPath[] = "/hsmessaging/rest";
// Pause between the first post and its single repeat; a repeated send therefore takes at least
// this long.
constexpr auto kRepostPause = std::chrono::seconds(1);

std::mutex g_instanceMutex;  // serialises creation and destruction
// Read without the lock on getInstance's fast path; the mutex is taken only to create or destroy.
std::atomic<ETSManager*> g_instance{nullptr};

struct Destination {
  AnalyticsHosts::Service host;
  const char* query;  // appended to kPath
};

// For example, ETS_ENVIRONMENT_QA2 gives the QA host and the path "/hsmessaging/rest?env=qa2". A
// value outside the enum, such as 42, falls to the production host with no query.
Destination DestinationOf(ETS_Environment environment) {
  switch (environment) {
    case ETS_ENVIRONMENT_DEVELOPMENT:
      return {AnalyticsHosts::Service::kZirDevelopment, ""};
    case ETS_ENVIRONMENT_QA:
      return {AnalyticsHosts::Service::kZirQA, ""};
    case ETS_ENVIRONMENT_QA2:
      return {AnalyticsHosts::Service::kZirQA, "?env=qa2"};
    case ETS_ENVIRONMENT_STAGE:
    case ETS_ENVIRONMENT_STAGE2:
      return {AnalyticsHosts::Service::kZirStage, ""};
    case ETS_ENVIRONMENT_PR_PROD:
      return {AnalyticsHosts::Service::kZirStage, "?env=PR-Prod"};
    default:
      return {AnalyticsHosts::Service::kZirProduction, ""};
  }
}

// The request body: the event's element as the only child of "<eventList>".
bool EventListText(const std::string& eventText, std::string& body) {
  KIVOUtils::XMLParser event, list;
  void* eventRoot = nullptr;
  void* listRoot = nullptr;
  // Each step needs the one before, so the chain stops at the first failure. body is written only
  // by the last step.
  return event.initWithXMLString(eventText) && event.getRootNode(eventRoot) &&
         list.initWithXMLString("<eventList/>") && list.getRootNode(listRoot) &&
         list.addChildToNode(eventRoot, listRoot) && list.getXMLString(body);
}

// The GUID the service acknowledged; "" when the answer is not XML or names
// none.
std::string AcknowledgedGuid(const std::string& response) {
  KIVOUtils::XMLParser answer;
  std::string guid;
  if (answer.initWithXMLString(response))
    (void)answer.stringValueForXQuery("/EventListAck/EventAck/@eventGuid", guid);
  return guid;
}

}  // namespace

ETSManager::ETSManager() : AnalyticsManager(kComponent) {}

ETSManager::~ETSManager() { stopProcessor(); }

ETSManager* ETSManager::getInstance() {
  ETSManager* instance = g_instance.load();
  if (instance != nullptr) return instance;
  // Checked again under the lock, so two threads racing past the unlocked check create only one
  // manager.
  std::lock_guard<std::mutex> hold(g_instanceMutex);
  if (g_instance.load() == nullptr) g_instance.store(new ETSManager());
  return g_instance.load();
}

void ETSManager::destroyInstance() {
  if (g_instance.load() == nullptr) return;
  std::lock_guard<std::mutex> hold(g_instanceMutex);
  // exchange clears the pointer before the delete, so a later getInstance creates a new,
  // uninitialised manager.
  delete g_instance.exchange(nullptr);
}

int ETSManager::init(void* logger, ETS_Environment environment, const char* proxyUser,
                     const char* proxyPassword) {
  setLogger(logger);
  const Destination destination = DestinationOf(environment);
  setPath(std::string(kPath) + destination.query);
  setProxyAuthentication(proxyUser, proxyPassword);
  const std::string host = AnalyticsHosts::Host(destination.host);
  // With no host, no endpoint is set and no sender thread starts, yet init still returns success;
  // a queued send then fails.
  if (host.empty()) {
    AnalyticsLog(logger, kivo::INFO, kComponent, "%s",
                 "No ZIR service host is configured: ZIR events are not sent");
    return kAnalyticsSuccess;
  }
  setEndPoint(host.c_str());
  startProcessor();
  return kAnalyticsSuccess;
}

int ETSManager::createCAD(const char** outId, const char* clientAppName,
                          const char* clientAppVersion, const char* etsPrefix) {
  if (outId == nullptr || clientAppName == nullptr || clientAppVersion == nullptr ||
      etsPrefix == nullptr)
    return kAnalyticsInvalidArgument;
  ClientAppDescriptor descriptor;
  descriptor.clientAppName = clientAppName;
  descriptor.clientAppVersion = clientAppVersion;
  descriptor.etsPrefix = etsPrefix;
  std::string xml;
  // The XML is built before any id is made, so a descriptor that cannot be written, such as a name
  // holding a control character, registers nothing.
  if (!descriptor.toXMLString(xml)) {
    AnalyticsLog(logger(), kivo::ERROR, kComponent, "%s", "Error contructing CAD xml");
    return kAnalyticsXmlFailed;
  }
  const std::string source = std::string(etsPrefix) + "." + clientAppName + "." + clientAppVersion;
  std::string id;
  if (!getGUIDString(id) || id.empty()) return kAnalyticsNoGuid;
  std::lock_guard<std::mutex> hold(descriptorsMutex_);
  // emplace never overwrites, so on a repeated id the existing entry is kept. The id handed out
  // points at the map key, which std::map never moves, so it stays valid until the manager is
  // destroyed.
  const auto entry = descriptors_.emplace(id, std::make_pair(xml, source)).first;
  *outId = entry->first.c_str();
  return kAnalyticsSuccess;
}

int ETSManager::createEvent(const char** outGuid, const char* eventCode, const char* eventSubCode,
                            const char* userGuid, const char* eventReqActionCode,
                            const char* userTID, const char* blob) {
  if (outGuid == nullptr || eventCode == nullptr || eventSubCode == nullptr ||
      eventCode[0] == '\0' || eventSubCode[0] == '\0')
    return kAnalyticsInvalidArgument;
  // The event is owned by the base class from here on. addCreatedEvent's result, and the GUID it
  // stores through outGuid, are returned unchanged.
  return addCreatedEvent(std::make_unique<ETSEvent>(eventCode, eventSubCode, userGuid,
                                                    eventReqActionCode, userTID, blob),
                         outGuid);
}

bool ETSManager::eventSourceOf(const char* id, std::string& source) {
  if (id == nullptr) return false;
  std::lock_guard<std::mutex> hold(descriptorsMutex_);
  // The lookup builds a std::string from id, so any text with the same characters matches, not
  // only the pointer createCAD returned.
  const auto found = descriptors_.find(id);
  if (found == descriptors_.end()) return false;
  source = found->second.second;
  return true;
}

int ETSManager::sendEvent(AnalyticsData* record) {
  if (record == nullptr || record->event() == nullptr) return kAnalyticsInvalidArgument;
  std::string source;
  // The record's context is the descriptor id given to etsSendEvent. An unknown id stops the send
  // with kAnalyticsNoContext before anything is posted.
  if (!eventSourceOf(record->getContext(), source)) return kAnalyticsNoContext;
  auto* event = static_cast<ETSEvent*>(record->event());
  std::string time;
  // One time text feeds both eventDts and the "TimeStamp" attribute, so the two always match.
  getCurrentTimeStr(time);
  event->setEventDts(time);
  event->setEventSource(source);
  event->setEventAttribute("TimeStamp", time.c_str());
  // A workflow id the caller set is kept; otherwise the process's id is added, but only when it is
  // non-empty.
  if (!event->IsEventParamPresent("rezWorkflowID")) {
    const std::string id = getWorkflowID();
    if (!id.empty()) event->setEventAttribute("rezWorkflowID", id.c_str());
  }
  std::string eventText, body;
  if (!event->toXMLString(eventText) || !EventListText(eventText, body)) {
    AnalyticsLog(logger(), kivo::ERROR, kComponent, "%s",
                 "Error contructing raw xml to post to ets");
    return kAnalyticsXmlFailed;
  }
  const Pairs headers = {{"Content-Type", "text/xml"}};
  std::string response;
  // If post 1 is answered without the event's GUID, the loop logs, waits kRepostPause and posts
  // again; post 2 returns either way. A transport failure returns its code at once with no repeat,
  // so a refusal gives one post and kAnalyticsFailed.
  for (int post = 1;; ++post) {
    response.clear();
    const int result = sendRawData(response, body, {}, headers);
    if (result != kAnalyticsSuccess) return result;
    if (AcknowledgedGuid(response) == event->guid()) {
      AnalyticsLog(logger(), kivo::DEBUG, kComponent, "%s",
                   "ZIR: Events sent successfully. Response Guid Matched");
      return result;
    }
    if (post == 2) {
      AnalyticsLog(logger(), kivo::INFO, kComponent, "%s",
                   "ZIR: Retrial also failed; Ignoring this event...");
      // An unacknowledged second post still returns kAnalyticsSuccess, the transport's result.
      return result;
    }
    AnalyticsLog(logger(), kivo::INFO, kComponent, "%s",
                 "ZIR: Events sent successfully but response didn't come; trying once again...");
    std::this_thread::sleep_for(kRepostPause);
  }
}

int ETSManager::shutDown() {
  // Unlike destroyInstance, this keeps the manager and its descriptors and only stops the sender
  // thread.
  stopProcessor();
  return kAnalyticsSuccess;
}

}  // namespace AnalyticsFramework
