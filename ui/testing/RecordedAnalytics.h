#pragma once

#include <set>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "analytics/testing/FakeAnalyticsNeighbours.h"

namespace testing_support {

// Empties both analytics wrappers while alive, names `neighbours` to them
// (the workflow's screen, which names a subcategory left empty), and reads
// the events they handed to their pipelines in one line per event, for
// comparing whole sequences.
class RecordedAnalytics {
 public:
  RecordedAnalytics() { Reset(); }
  ~RecordedAnalytics() { Reset(); }
  RecordedAnalytics(const RecordedAnalytics&) = delete;
  RecordedAnalytics& operator=(const RecordedAnalytics&) = delete;

  static void Reset() {
    ETSWrapper::DestroyInstance();
    IngestWrapper::DestroyInstance();
  }

  // A service event as "<eventType>", any other as "<code>", then
  // " name=value" per parameter in name order ("eventType" of a service event
  // left out).
  static std::vector<std::string> Zir() {
    std::vector<std::string> lines;
    for (const ETSWrapper::Event& event : ETSWrapper::getInstance()->recentEvents()) {
      const bool service = event.code == "OQVX_SERVICE";
      std::string line = service ? event.params.at("eventType") : event.code;
      for (const auto& [name, value] : event.params)
        if (!service || name != "eventType") line += " " + name + "=" + value;
      lines.push_back(line);
    }
    return lines;
  }

  // "<context>|<subcategory>|<type>|<subtype>|<value>" (absent fields empty),
  // then " name=value" per other field in name order.
  static std::vector<std::string> Ingest() {
    static const std::set<std::string> kEventFields = {
        "event.context_guid", "event.subcategory", "event.type", "event.subtype", "event.value"};
    std::vector<std::string> lines;
    for (const IngestWrapper::Fields& fields : IngestWrapper::getInstance()->recentEvents()) {
      auto field = [&fields](const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
      };
      std::string line = field("event.context_guid") + "|" + field("event.subcategory") + "|" +
                         field("event.type") + "|" + field("event.subtype") + "|" +
                         field("event.value");
      for (const auto& [name, value] : fields)
        if (kEventFields.count(name) == 0) line += " " + name + "=" + value;
      lines.push_back(line);
    }
    return lines;
  }

  FakeAnalyticsNeighbours neighbours;
};

}  // namespace testing_support
