#include "analytics/IngestEvent.h"

#include <json/writer.h>

#include <map>
#include <utility>

#include "foundation/utils/StringUtils.h"

namespace AnalyticsFramework {

namespace {

// The JSON library's member order: by name, ASCII case ignored.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return StringUtils::ToLower(a) < StringUtils::ToLower(b);
  }
};
// Name -> the member's value as JSON text.
using Members = std::map<std::string, std::string, CaseInsensitiveLess>;

// Sets a string member, escaped as the JSON writer escapes it; a name equal
// to a held one but for case replaces that member's value.
void Set(Members& members, const std::string& name, const std::string& value) {
  members[name] = Json::valueToQuotedString(value.c_str());
}

// The members as one compact object.
std::string ObjectText(const Members& members) {
  std::string text;
  for (const auto& [name, value] : members)
    text += (text.empty() ? "" : ",") + Json::valueToQuotedString(name.c_str()) + ":" + value;
  return "{" + text + "}";
}

}  // namespace

IngestEvent::IngestEvent(std::string project, std::string ingestType,
                         Ingest_Environment environment)
    : project_(std::move(project)), ingestType_(std::move(ingestType)), environment_(environment) {}

bool IngestEvent::toJSONString(std::string& out) {
  Members data;
  Set(data, "event.guid", guid());
  Set(data, "event.dts_start", time_);
  Set(data, "event.dts_end", time_);
  for (const auto& [name, value] : parameters()) Set(data, name, value);
  Members event;
  Set(event, "time", time_);
  Set(event, "project", project_);
  Set(event, "environment", environment_ == INGEST_ENVIRONMENT_STAGE ? "STAGE" : "PROD");
  Set(event, "ingesttype", ingestType_);
  event["data"] = ObjectText(data);
  out = "{\"events\":[" + ObjectText(event) + "]}\n";
  return true;
}

}  // namespace AnalyticsFramework
