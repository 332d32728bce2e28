#pragma once

// The send modes and result codes of the two analytics pipelines, shared by
// their managers and their exported C functions.

// How an event is sent: 2 hands it to the pipeline's sender thread; any other
// value sends it on the caller's thread (the callers use 1).
enum Event_SendMode : int {
  EVENT_SEND_SYNCHRONOUS = 1,
  EVENT_SEND_QUEUED = 2,
};

namespace AnalyticsFramework {

// Every manager operation and exported function answers one of these.
enum AnalyticsResult : int {
  kAnalyticsSuccess = 0,  // for a queued send: queued
  // The sender thread is not running (queued send), or the post failed for
  // a reason other than those of kAnalyticsTimedOut and kAnalyticsProxyAuth.
  kAnalyticsFailed = -1,
  kAnalyticsNoGuid = -2,  // no GUID was generated, or a property could not be set
  kAnalyticsInvalidArgument = -3,
  kAnalyticsTimedOut = -5,
  kAnalyticsXmlFailed = -6,  // a client-app descriptor's or a ZIR body's XML
  kAnalyticsNoSuchEvent = -7,
  // An empty api key (ingest) or an unknown descriptor id (ZIR).
  kAnalyticsNoContext = -8,
  kAnalyticsProxyAuth = -9,  // the proxy demands authentication
};

}  // namespace AnalyticsFramework
