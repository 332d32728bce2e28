/*
 * C entry points that check their pointer arguments, answer kAnalyticsInvalidArgument for a bad
 * one, and otherwise forward to the process-wide IngestManager, which getInstance creates on first
 * use. ingestShutDown is the only one that also destroys it.
 */
#include "analytics/IngestInterface.h"

#include "analytics/IngestManager.h"

using AnalyticsFramework::IngestManager;

namespace {

// True for any byte below 0x20 or equal to 0x7F. Bytes from 0x80 up pass, so UTF-8 text in a key
// is accepted.
bool HasControlCharacter(const char* text) {
  for (; *text != '\0'; ++text)
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" {

int ingestInit(void* logger, Ingest_Environment environment, const char* proxyUser,
               const char* proxyPassword) {
  return IngestManager::getInstance()->init(logger, environment, proxyUser, proxyPassword);
}

int ingestSetEndPoint(const char* host) {
  if (host == nullptr) return AnalyticsFramework::kAnalyticsInvalidArgument;
  return IngestManager::getInstance()->setEndPoint(host);
}

int ingestSetProxyAuthentication(const char* user, const char* password) {
  if (user == nullptr || password == nullptr) return AnalyticsFramework::kAnalyticsInvalidArgument;
  return IngestManager::getInstance()->setProxyAuthentication(user, password);
}

int ingestCreateEvent(const char** outGuid, const char* project, const char* ingestType) {
  return IngestManager::getInstance()->createEvent(outGuid, project, ingestType);
}

int ingestSetEventProperty(const char* guid, const char* name, const char* value) {
  if (guid == nullptr || name == nullptr || value == nullptr)
    return AnalyticsFramework::kAnalyticsInvalidArgument;
  return IngestManager::getInstance()->addPropertyToEvent(guid, name, value);
}

int ingestSendEvent(const char* apiKey, const char* guid, Event_SendMode mode) {
  // The null test comes first because HasControlCharacter dereferences apiKey. An empty key passes
  // here and is refused later by the manager.
  if (apiKey == nullptr || guid == nullptr || HasControlCharacter(apiKey))
    return AnalyticsFramework::kAnalyticsInvalidArgument;
  return IngestManager::getInstance()->sendEvent(apiKey, guid, mode);
}

int ingestDiscardAllQueuedEventsAfterTimeout(unsigned int seconds) {
  return IngestManager::getInstance()->discardAllQueuedEventsAfterTimeout(seconds);
}

int ingestShutDown() {
  // shutDown stops the sender thread before destroyInstance deletes the manager that thread works
  // on.
  const int result = IngestManager::getInstance()->shutDown();
  IngestManager::destroyInstance();
  return result;
}

}  // extern "C"
