#pragma once

#include "analytics/AnalyticsCodes.h"

// The ingest pipeline's C interface: events posted as JSON to the ingest
// event service ("/ingest/"), from a sender thread of its own. Every function
// answers an AnalyticsResult code and reaches the process-wide manager
// (AnalyticsFramework::IngestManager), creating it on first use.
//
// A GUID text handed out by ingestCreateEvent belongs to the pipeline: pass
// that very pointer to the other calls (a copy of the text is not found),
// never free it, and do not use it after ingestShutDown. The api key given to
// ingestSendEvent is held by its pointer until the event has been sent.

// 1 selects the staging service ("STAGE" in the body); any other value
// production ("PROD").
enum Ingest_Environment : int {
  INGEST_ENVIRONMENT_STAGE = 1,
  INGEST_ENVIRONMENT_PRODUCTION = 2,
};

extern "C" {

// `logger`: the caller's kivo::Logger, or null for a pipeline that logs
// nothing. Either credential may be null. Starts the sender thread when the
// environment's service host is configured (AnalyticsHosts). 0.
int ingestInit(void* logger, Ingest_Environment environment, const char* proxyUser,
               const char* proxyPassword);
// The endpoint becomes "https://" + host. -3 for null.
int ingestSetEndPoint(const char* host);
// -3 when either is null.
int ingestSetProxyAuthentication(const char* user, const char* password);
// -3 for a null pointer; -2 when no GUID is made; 0 with the event's GUID
// text stored through `outGuid`.
int ingestCreateEvent(const char** outGuid, const char* project, const char* ingestType);
// -3 for a null pointer; 0, -2 or -7.
int ingestSetEventProperty(const char* guid, const char* name, const char* value);
// -3 for a null pointer or an api key with control characters (it travels
// as a header); an empty api key gives -8 and posts nothing; otherwise the
// manager's sendEvent.
int ingestSendEvent(const char* apiKey, const char* guid, Event_SendMode mode);
// Waits up to `seconds` for the queue to empty, then drops what is left. 0.
int ingestDiscardAllQueuedEventsAfterTimeout(unsigned int seconds);
// Sends what is still queued, waits for the sender thread's end and
// destroys the manager; a later call makes a new, uninitialised one. 0.
int ingestShutDown();

}  // extern "C"
