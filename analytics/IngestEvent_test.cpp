/*
 * Golden-text checks of the IngestEvent request body. A helper builds one event with a fixed GUID,
 * time, project and ingest type, adds the case's parameters in order and serialises it. Each case
 * then compares the whole body, trailing line feed included, so any change to member order,
 * escaping or layout fails here.
 */
#include "analytics/IngestEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using AnalyticsFramework::IngestEvent;

constexpr char kGuid[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kTime[] = "2026-12-08T07:27:53.123+01:00";

std::string Body(Ingest_Environment environment,
                 const std::vector<std::pair<std::string, std::string>>& params) {
  // The two arguments come back verbatim as "project" and "ingesttype" in every expected body.
  IngestEvent event("izjjrwepwpe-iwcnfbo", "velto", environment);
  event.setGuid(kGuid);
  // The manager stamps this at send time; here it is fixed, and it feeds "time", "event.dts_start"
  // and "event.dts_end" alike.
  event.setTime(kTime);
  for (const auto& [name, value] : params) event.setEventAttribute(name.c_str(), value.c_str());
  std::string out;
  EXPECT_TRUE(event.toJSONString(out));
  return out;
}

// The request body, byte for byte.
TEST(IngestEventTest, BodyGolden) {
  const struct Case {
    const char* name;
    Ingest_Environment environment;
    std::vector<std::pair<std::string, std::string>> params;
    // In the second case "Event.Type" sorts after "event.guid" because lower-cased "event.t"
    // follows "event.g". In the third, "EVENT.DTS_START" replaces only the value, so the member
    // keeps the spelling it was first set with.
    std::string expected;
  } cases[] = {
      {"no parameters",
       INGEST_ENVIRONMENT_PRODUCTION,
       {},
       R"({"events":[{"data":{"event.dts_end":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.dts_start":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.guid":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},"environment":"PROD",)"
       R"("ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo",)"
       R"("time":"2026-12-08T07:27:53.123+01:00"}]})"
       "\n"},
      {"stage, members ordered with letter case ignored",
       INGEST_ENVIRONMENT_STAGE,
       {{"qvi.webContext", "w"},
        {"qvi.countryCode", "FR"},
        {"Event.Type", "click"},
        {"qvi.current_version", "5.1"}},
       R"({"events":[{"data":{"event.dts_end":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.dts_start":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.guid":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","Event.Type":"click",)"
       R"("qvi.countryCode":"FR","qvi.current_version":"5.1","qvi.webContext":"w"},)"
       R"("environment":"STAGE","ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo",)"
       R"("time":"2026-12-08T07:27:53.123+01:00"}]})"
       "\n"},
      {"a parameter replaces the start time only, case ignored",
       INGEST_ENVIRONMENT_PRODUCTION,
       {{"EVENT.DTS_START", "earlier"}},
       R"({"events":[{"data":{"event.dts_end":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.dts_start":"earlier","event.guid":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},)"
       R"("environment":"PROD","ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo",)"
       R"("time":"2026-12-08T07:27:53.123+01:00"}]})"
       "\n"},
      {"values escaped as the JSON writer does",
       INGEST_ENVIRONMENT_PRODUCTION,
       {{"q\"uote", "a\"b\\c\nd\te/<>&"}, {"text", "caf\xc3\xa9"}},
       R"({"events":[{"data":{"event.dts_end":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.dts_start":"2026-12-08T07:27:53.123+01:00",)"
       R"("event.guid":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","q\"uote":"a\"b\\c\nd\te/<>&",)"
       R"("text":"caf\u00e9"},"environment":"PROD",)"
       R"("ingesttype":"velto","project":"izjjrwepwpe-iwcnfbo",)"
       R"("time":"2026-12-08T07:27:53.123+01:00"}]})"
       "\n"},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT_EQ, so the trace names the case that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Body(c.environment, c.params), c.expected);
  }
}

}  // namespace
