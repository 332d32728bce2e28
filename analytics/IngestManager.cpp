/*
 * Singleton manager of the ingest pipeline. getInstance and destroyInstance keep one heap instance
 * behind an atomic pointer and a mutex. init sets the path, credentials and endpoint and starts
 * the sender thread; createEvent registers IngestEvents tagged with the current environment;
 * sendEvent turns a queued or synchronous record into a POST. init must precede createEvent,
 * otherwise events carry the default PROD environment.
 */
#include "analytics/IngestManager.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsHosts.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/IngestEvent.h"
#include "foundation/utils/LogLevel.h"

namespace AnalyticsFramework {

namespace {

constexpr char kComponent[] = "IngestManager";
constexpr char kPath[] = "/ingest/";
// Pause before the single retry in sendEvent.
constexpr auto kRetryPause = std::chrono::seconds(1);

std::mutex g_instanceMutex;  // serialises creation and destruction
std::atomic<IngestManager*> g_instance{nullptr};

}  // namespace

IngestManager::IngestManager() : AnalyticsManager(kComponent) {}

IngestManager::~IngestManager() { stopProcessor(); }

IngestManager* IngestManager::getInstance() {
  // Lock-free fast path. The mutex and the second check keep two first callers from both creating
  // an instance.
  IngestManager* instance = g_instance.load();
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> hold(g_instanceMutex);
  if (g_instance.load() == nullptr) g_instance.store(new IngestManager());
  return g_instance.load();
}

void IngestManager::destroyInstance() {
  if (g_instance.load() == nullptr) return;
  std::lock_guard<std::mutex> hold(g_instanceMutex);
  // exchange clears the pointer before the destructor runs, so a later getInstance builds a fresh
  // instance. The destructor stops the sender thread.
  delete g_instance.exchange(nullptr);
}

int IngestManager::init(void* logger, Ingest_Environment environment, const char* proxyUser,
                        const char* proxyPassword) {
  setLogger(logger);
  environment_.store(environment);
  // Every value other than INGEST_ENVIRONMENT_STAGE, 0 included, selects the production host.
  const std::string host = AnalyticsHosts::Host(environment == INGEST_ENVIRONMENT_STAGE
                                                    ? AnalyticsHosts::Service::kIngestStage
                                                    : AnalyticsHosts::Service::kIngestProduction);
  setPath(kPath);
  setProxyAuthentication(proxyUser, proxyPassword);
  // With no host the endpoint stays empty and no thread starts. Every send then ends at the
  // empty-endpoint check in sendEvent with kAnalyticsFailed.
  if (host.empty()) {
    AnalyticsLog(logger, kivo::INFO, kComponent, "%s",
                 "No ingest service host is configured: ingest events are not sent");
    return kAnalyticsSuccess;
  }
  setEndPoint(host.c_str());
  startProcessor();
  return kAnalyticsSuccess;
}

int IngestManager::createEvent(const char** outGuid, const char* project, const char* ingestType) {
  if (outGuid == nullptr || project == nullptr || ingestType == nullptr)
    return kAnalyticsInvalidArgument;
  // The event captures the environment now, so a later init does not change events already
  // created.
  return addCreatedEvent(std::make_unique<IngestEvent>(project, ingestType, environment_.load()),
                         outGuid);
}

int IngestManager::sendEvent(AnalyticsData* record) {
  if (record == nullptr || record->event() == nullptr) return kAnalyticsInvalidArgument;
  const char* apiKey = record->getContext();
  // The record's context is the api key given to ingestSendEvent. An empty one gives
  // kAnalyticsNoContext before anything is posted.
  if (apiKey == nullptr || apiKey[0] == '\0') return kAnalyticsNoContext;
  if (endpoint().empty()) return kAnalyticsFailed;
  auto* event = static_cast<IngestEvent*>(record->event());
  std::string time;
  // Taken at send, not at creation; this one text becomes "time", "event.dts_start" and
  // "event.dts_end".
  getCurrentTimeStr(time);
  event->setTime(time);
  if (!event->IsEventParamPresent("event.device_guid") ||
      !event->IsEventParamPresent("event.session_guid")) {
    std::string id = getWorkflowID();
    // Drops the first and last character: a 38-character ID gives its 36 inner characters, and an
    // ID shorter than 2 is used as it is.
    if (id.size() >= 2) id = id.substr(1, id.size() - 2);
    for (const char* name : {"event.device_guid", "event.session_guid"})
      if (!event->IsEventParamPresent(name)) event->setEventAttribute(name, id.c_str());
  }
  std::string body;
  // Built once and reused for the retry, so both posts carry the same time.
  event->toJSONString(body);
  const Pairs query = {{"api_key", apiKey}};
  const Pairs headers = {{"Content-Type", "application/json"}, {"x-api-key", apiKey}};
  std::string response;
  int result = sendRawData(response, body, query, headers);
  // A proxy-authentication answer returns at once without a retry; any other failure is tried once
  // more.
  if (result == kAnalyticsSuccess || result == kAnalyticsProxyAuth) return result;
  AnalyticsLog(logger(), kivo::INFO, kComponent, "%s",
               "Ingest: Event response not successful; trying once again...");
  // Blocks the thread running sendEvent for the pause, which for a synchronous send is the
  // caller's.
  std::this_thread::sleep_for(kRetryPause);
  result = sendRawData(response, body, query, headers);
  if (result != kAnalyticsSuccess)
    AnalyticsLog(logger(), kivo::INFO, kComponent, "%s",
                 "Ingest: Retrial also failed; Ignoring this event...");
  return result;
}

int IngestManager::shutDown() {
  stopProcessor();
  return kAnalyticsSuccess;
}

}  // namespace AnalyticsFramework
