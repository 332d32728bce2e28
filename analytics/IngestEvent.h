#pragma once

#include <string>

#include "analytics/AnalyticsEvent.h"
#include "analytics/IngestInterface.h"

namespace AnalyticsFramework {

// An event of the ingest pipeline, written as the JSON request body:
//   {"events":[{"data":{...},"environment":E,"ingesttype":I,"project":P,"time":T}]}
// and a line feed, where "data" holds "event.guid", "event.dts_start" and
// "event.dts_end" (the send time), then every parameter in list order. Every
// value is a JSON string; members are ordered by name with ASCII case
// ignored, and two names that differ only in case are one member (the later
// value wins).
class IngestEvent : public AnalyticsEvent {
 public:
  IngestEvent(std::string project, std::string ingestType, Ingest_Environment environment);

  // Always true.
  bool toJSONString(std::string& out) override;

  // The event time text, set when the event is sent.
  void setTime(const std::string& time) { time_ = time; }

 private:
  std::string time_;
  const std::string project_;
  const std::string ingestType_;
  const Ingest_Environment environment_;
};

}  // namespace AnalyticsFramework
