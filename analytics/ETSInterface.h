#pragma once

#include "analytics/AnalyticsCodes.h"

// The ZIR pipeline's C interface: events posted as XML ("<eventList>") to the
// hosted-services event service, each acknowledged by its GUID, from a sender
// thread of its own. Every function answers an AnalyticsResult code and
// reaches the process-wide manager (AnalyticsFramework::ETSManager), creating
// it on first use.
//
// Events are sent on behalf of a client-app descriptor registered with
// etsCreateCAD. Descriptor ids and event GUID texts belong to the pipeline
// and stay valid until etsShutDown; pass the very pointers received (a copy
// of an event GUID is not found, and the descriptor id is held by its
// pointer until the event has been sent).

// The service environment: host and path.
enum ETS_Environment : int {
  ETS_ENVIRONMENT_DEVELOPMENT = 1,  // development host, "/hsmessaging/rest"
  ETS_ENVIRONMENT_QA = 2,           // QA host, "/hsmessaging/rest"
  ETS_ENVIRONMENT_QA2 = 3,          // QA host, "/hsmessaging/rest?env=qa2"
  ETS_ENVIRONMENT_STAGE = 4,        // staging host, "/hsmessaging/rest"
  ETS_ENVIRONMENT_PR_PROD = 5,      // staging host, "/hsmessaging/rest?env=PR-Prod"
  ETS_ENVIRONMENT_STAGE2 = 6,       // staging host, "/hsmessaging/rest"
  ETS_ENVIRONMENT_PRODUCTION = 7,   // any other value: production host, "/hsmessaging/rest"
};

extern "C" {

// `logger`: the caller's kivo::Logger, or null for a pipeline that logs
// nothing. Either credential may be null. Starts the sender thread when the
// environment's service host is configured (AnalyticsHosts). 0.
int etsInit(void* logger, ETS_Environment environment, const char* proxyUser,
            const char* proxyPassword);
// -3 when either is null.
int etsSetProxyAuthentication(const char* user, const char* password);
// -3 for a null pointer; -6 when the descriptor's XML cannot be built; -2
// when no id is made; 0 with the descriptor id stored through `outId`.
int etsCreateCAD(const char** outId, const char* clientAppName, const char* clientAppVersion,
                 const char* etsPrefix);
// -3 for a null out pointer, code or sub-code, or an empty code or sub-code
// (the last four may be null); -2 when no GUID is made; 0 with the event's
// GUID text stored through `outGuid`.
int etsCreateEvent(const char** outGuid, const char* eventCode, const char* eventSubCode,
                   const char* userGuid, const char* eventReqActionCode, const char* userTID,
                   const char* blob);
// -3 for a null pointer; 0, -2 or -7.
int etsSetEventProperty(const char* guid, const char* name, const char* value);
// -3 for a null pointer; otherwise the manager's sendEvent (-8 for a
// descriptor id that was never registered).
int etsSendEvent(const char* descriptorId, const char* guid, Event_SendMode mode);
// Waits up to `seconds` for the queue to empty, then drops what is left. 0.
int etsDiscardAllQueuedEventsAfterTimeout(unsigned int seconds);
// Sends what is still queued, waits for the sender thread's end and
// destroys the manager; a later call makes a new, uninitialised one. 0.
int etsShutDown();

}  // extern "C"
