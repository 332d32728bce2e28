#pragma once

#include <json/value.h>

#include <string>

namespace services_peer {

// The two analytics services' request bodies, checked against their formats
// and turned into one JSON object each, as the journal keeps them. A body of
// the wrong shape is refused with the reason in `why`.

// The ingest body: {"events":[E]} and a line feed, compact, where E has
// exactly "data" (an object of strings with "event.guid" a lower-case GUID,
// "event.dts_start", "event.dts_end", "event.device_guid" and
// "event.session_guid"), "environment" ("PROD" or "STAGE"), "ingesttype",
// "project" and "time" (an event time text). `event` is E.
bool ParseIngestBody(const std::string& body, Json::Value& event, std::string& why);

// The ZIR body: "<eventList>" holding one "HostedServicesEvent" whose
// children come in their order, each at most once: "eventGuid" (a lower-case
// GUID), "eventDts" (an event time text), "eventCode", "eventSubCode",
// "eventSource" (all required), then the optional "userGuid",
// "eventReqActionCode", "userTID", "blob", and last "eventParamData", whose
// "eventParam" children each carry a "name"; the parameters include
// "TimeStamp" (a time text) and "rezWorkflowID", and end with "event.guid"
// (the eventGuid), "event.dts_end" (the eventDts) and, with a userGuid,
// "event.user_guid" (the userGuid). `event` holds the children's texts by
// name and "params", an array of [name, value] pairs in order.
bool ParseZirBody(const std::string& body, Json::Value& event, std::string& why);

}  // namespace services_peer
