#pragma once

#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// One analytics event the local service server accepted (its analytics
// journal, peers/services/AnalyticsRoutes.cpp).
struct JournalEvent {
  std::string pipeline;  // "ingest" or "zir"
  int answer = 0;        // the status it was answered with
  std::string query;     // the request's raw query
  std::string apiKey;    // ingest: the "x-api-key" header
  Json::Value event;     // ingest: the event object; zir: the element's texts and "params"

  // Ingest: the "data" member `name`; "" when absent.
  std::string Data(const std::string& name) const {
    return event["data"].isMember(name) ? event["data"][name].asString() : "";
  }
  bool HasData(const std::string& name) const { return event["data"].isMember(name); }
  // ZIR: the parameters in order.
  std::vector<std::pair<std::string, std::string>> Params() const {
    std::vector<std::pair<std::string, std::string>> params;
    for (const Json::Value& pair : event["params"])
      params.emplace_back(pair[0].asString(), pair[1].asString());
    return params;
  }
  // ZIR: the value of parameter `name`; "" when absent.
  std::string Param(const std::string& name) const {
    for (const auto& [key, value] : Params())
      if (key == name) return value;
    return "";
  }

  // One line naming the event as the vocabulary tables do. Ingest:
  // "<context>|<subcategory>|<type>|<subtype>|<value>" (absent fields empty);
  // ZIR: a service event's "eventType", any other event's code.
  std::string Name() const {
    if (pipeline == "ingest")
      return Data("event.context_guid") + "|" + Data("event.subcategory") + "|" +
             Data("event.type") + "|" + Data("event.subtype") + "|" + Data("event.value");
    const std::string code = event["eventCode"].asString();
    return code == "OQVX_SERVICE" ? Param("eventType") : code;
  }
};

// The journal's events of `pipeline` ("" both), oldest first. A ZIR event
// posted twice (unacknowledged, then repeated) appears twice.
inline std::vector<JournalEvent> ReadAnalyticsJournal(const std::string& path,
                                                      const std::string& pipeline = "") {
  std::vector<JournalEvent> events;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    Json::Value line;
    std::istringstream stream(text);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &line, nullptr)) continue;
    JournalEvent event{line["pipeline"].asString(), line["answer"].asInt(),
                       line["query"].asString(), line["apiKey"].asString(), line["event"]};
    if (pipeline.empty() || event.pipeline == pipeline) events.push_back(event);
  }
  return events;
}

// Their names (JournalEvent::Name), for comparing whole sequences.
inline std::vector<std::string> Names(const std::vector<JournalEvent>& events) {
  std::vector<std::string> names;
  for (const JournalEvent& event : events) names.push_back(event.Name());
  return names;
}

}  // namespace testing_support
