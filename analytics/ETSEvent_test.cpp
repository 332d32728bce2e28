/*
 * Checks the ETS event XML byte for byte: a minimal event, then one with every text set and values
 * that need escaping. It also checks that text XML cannot hold fails the event and leaves the
 * output untouched.
 */
#include "analytics/ETSEvent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AnalyticsFramework::ETSEvent;

constexpr char kGuid[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kTime[] = "2026-12-08T07:27:53.123+01:00";

// The event element, byte for byte.
TEST(ETSEventTest, ElementGolden) {
  {
    SCOPED_TRACE("code and sub-code only, before it is sent");
    // With no end time and no user set, neither their elements nor their derived parameters
    // appear.
    ETSEvent event("OQVX_SERVICE", "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr);
    event.setGuid(kGuid);
    std::string out;
    ASSERT_TRUE(event.toXMLString(out));
    EXPECT_EQ(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<HostedServicesEvent>\n"
        "  <eventGuid>0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</eventGuid>\n"
        "  <eventCode>OQVX_SERVICE</eventCode>\n"
        "  <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
        "  <eventParamData>\n"
        "    <eventParam name=\"event.guid\">0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</eventParam>\n"
        "  </eventParamData>\n"
        "</HostedServicesEvent>\n");
  }
  {
    SCOPED_TRACE("every text set, escaped parameters");
    ETSEvent event("OQVX_BOOTSTRAP_DL_END", "NULL_SUB_CODE", "user-1", "act", "tid", "b<l>b");
    event.setGuid(kGuid);
    event.setEventDts(kTime);
    event.setEventSource("oqvx.oqvx_client.5.0.1.381");
    // In element text, &, < and > are escaped while the quotes stay as they are.
    event.setEventAttribute("eventType", "a&b \"c\" <d>");
    event.setEventAttribute("TimeStamp", kTime);
    std::string out;
    ASSERT_TRUE(event.toXMLString(out));
    EXPECT_EQ(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<HostedServicesEvent>\n"
        "  <eventGuid>0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</eventGuid>\n"
        "  <eventDts>2026-12-08T07:27:53.123+01:00</eventDts>\n"
        "  <eventCode>OQVX_BOOTSTRAP_DL_END</eventCode>\n"
        "  <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
        "  <eventSource>oqvx.oqvx_client.5.0.1.381</eventSource>\n"
        "  <userGuid>user-1</userGuid>\n"
        "  <eventReqActionCode>act</eventReqActionCode>\n"
        "  <userTID>tid</userTID>\n"
        "  <blob>b&lt;l&gt;b</blob>\n"
        "  <eventParamData>\n"
        "    <eventParam name=\"eventType\">a&amp;b \"c\" &lt;d&gt;</eventParam>\n"
        "    <eventParam name=\"TimeStamp\">2026-12-08T07:27:53.123+01:00</eventParam>\n"
        "    <eventParam name=\"event.guid\">0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</eventParam>\n"
        "    <eventParam name=\"event.dts_end\">2026-12-08T07:27:53.123+01:00</eventParam>\n"
        "    <eventParam name=\"event.user_guid\">user-1</eventParam>\n"
        "  </eventParamData>\n"
        "</HostedServicesEvent>\n");
  }
}

// A text XML cannot hold fails the event instead of reaching the body.
TEST(ETSEventTest, TextXmlCannotHoldFailsTheEvent) {
  const struct Case {
    const char* name;
    const char* paramName;
    const char* value;
  } cases[] = {
      {"control character in a value", "eventType",
       "a\x01"
       "b"},
      {"bytes that are not UTF-8", "eventType", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ETSEvent event("OQVX_SERVICE", "NULL_SUB_CODE", nullptr, nullptr, nullptr, nullptr);
    event.setGuid(kGuid);
    event.setEventAttribute(c.paramName, c.value);
    // `out` is preset so the test can show that a failed write leaves it unchanged.
    std::string out = "unchanged";
    EXPECT_FALSE(event.toXMLString(out));
    EXPECT_EQ(out, "unchanged");
  }
}

}  // namespace
