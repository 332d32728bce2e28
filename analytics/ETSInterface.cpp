/*
 * Provides C entry points that forward to the ETSManager singleton. Some of them return
 * kAnalyticsInvalidArgument for null strings before the manager is reached. etsShutDown shuts the
 * manager down and then destroys the instance.
 */
#include "analytics/ETSInterface.h"

#include "analytics/ETSManager.h"

using AnalyticsFramework::ETSManager;

extern "C" {

int etsInit(void* logger, ETS_Environment environment, const char* proxyUser,
            const char* proxyPassword) {
  return ETSManager::getInstance()->init(logger, environment, proxyUser, proxyPassword);
}

int etsSetProxyAuthentication(const char* user, const char* password) {
  // The null check happens here, so the manager receives only non-null credentials.
  if (user == nullptr || password == nullptr) return AnalyticsFramework::kAnalyticsInvalidArgument;
  return ETSManager::getInstance()->setProxyAuthentication(user, password);
}

int etsCreateCAD(const char** outId, const char* clientAppName, const char* clientAppVersion,
                 const char* etsPrefix) {
  return ETSManager::getInstance()->createCAD(outId, clientAppName, clientAppVersion, etsPrefix);
}

int etsCreateEvent(const char** outGuid, const char* eventCode, const char* eventSubCode,
                   const char* userGuid, const char* eventReqActionCode, const char* userTID,
                   const char* blob) {
  return ETSManager::getInstance()->createEvent(outGuid, eventCode, eventSubCode, userGuid,
                                                eventReqActionCode, userTID, blob);
}

int etsSetEventProperty(const char* guid, const char* name, const char* value) {
  if (guid == nullptr || name == nullptr || value == nullptr)
    return AnalyticsFramework::kAnalyticsInvalidArgument;
  return ETSManager::getInstance()->addPropertyToEvent(guid, name, value);
}

// The send mode is passed on unchanged, so it decides between a synchronous and a queued send.
int etsSendEvent(const char* descriptorId, const char* guid, Event_SendMode mode) {
  if (descriptorId == nullptr || guid == nullptr)
    return AnalyticsFramework::kAnalyticsInvalidArgument;
  return ETSManager::getInstance()->sendEvent(descriptorId, guid, mode);
}

int etsDiscardAllQueuedEventsAfterTimeout(unsigned int seconds) {
  return ETSManager::getInstance()->discardAllQueuedEventsAfterTimeout(seconds);
}

int etsShutDown() {
  // The result is taken before the instance is destroyed and then returned after it.
  const int result = ETSManager::getInstance()->shutDown();
  ETSManager::destroyInstance();
  return result;
}

}  // extern "C"
