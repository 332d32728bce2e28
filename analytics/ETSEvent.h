#pragma once

#include <string>

#include "analytics/AnalyticsEvent.h"

namespace AnalyticsFramework {

// An event of the ZIR pipeline, written as a "HostedServicesEvent" element:
// "eventGuid", "eventDts", "eventCode", "eventSubCode", "eventSource",
// "userGuid", "eventReqActionCode", "userTID" and "blob", in that order and
// each only when not empty, then "eventParamData" with one "eventParam"
// (attribute "name") per parameter in list order, followed by "event.guid",
// "event.dts_end" (when eventDts is set) and "event.user_guid" (when userGuid
// is set). Texts are escaped by the XML writer.
class ETSEvent : public AnalyticsEvent {
 public:
  // Null optional texts stay empty.
  ETSEvent(const char* eventCode, const char* eventSubCode, const char* userGuid,
           const char* eventReqActionCode, const char* userTID, const char* blob);

  // False (and `out` unchanged) when a text cannot be written as XML (a
  // control character, text that is not UTF-8).
  bool toXMLString(std::string& out) override;

  // Set when the event is sent.
  void setEventDts(const std::string& time) { eventDts_ = time; }
  void setEventSource(const std::string& source) { eventSource_ = source; }

 private:
  std::string eventDts_;
  const std::string eventCode_;
  const std::string eventSubCode_;
  std::string eventSource_;
  const std::string userGuid_;
  const std::string eventReqActionCode_;
  const std::string userTID_;
  const std::string blob_;
};

}  // namespace AnalyticsFramework
