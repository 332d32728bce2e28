/*
 * Checks the base event's parameter list: insertion order, the replacement of a re-set name,
 * case-sensitive names, null arguments, and the two writers that write nothing.
 */
#include "analytics/AnalyticsEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using AnalyticsFramework::AnalyticsEvent;
using Parameters = std::vector<AnalyticsEvent::Parameter>;

TEST(AnalyticsEventTest, ParametersKeepInsertionOrderAndAResetNameMovesToTheEnd) {
  AnalyticsEvent event;
  EXPECT_TRUE(event.setEventAttribute("a", "1"));
  EXPECT_TRUE(event.setEventAttribute("b", "2"));
  // "A" is another name than "a", so this adds a third pair instead of replacing the first one.
  EXPECT_TRUE(event.setEventAttribute("A", "case differs"));
  EXPECT_TRUE(event.setEventAttribute("a", "3"));
  // Re-setting "a" erased the first pair and appended the new one, so it is now last: {b, A, a}.
  EXPECT_EQ(event.parameters(), (Parameters{{"b", "2"}, {"A", "case differs"}, {"a", "3"}}));
  EXPECT_FALSE(event.setEventAttribute(nullptr, "x"));
  EXPECT_FALSE(event.setEventAttribute("x", nullptr));
  EXPECT_EQ(event.parameters().size(), 3u);
}

TEST(AnalyticsEventTest, PresentMeansExactNameAndNonEmptyValue) {
  AnalyticsEvent event;
  event.setEventAttribute("full", "v");
  // An empty value is still stored and counts towards the size checked at the end, but
  // IsEventParamPresent reports it as absent.
  event.setEventAttribute("empty", "");
  const struct Case {
    const char* name;
    const char* asked;
    bool present;
  } cases[] = {
      {"stored with a value", "full", true},
      {"stored empty (still sent)", "empty", false},
      {"other letter case", "FULL", false},
      {"absent", "none", false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event.IsEventParamPresent(c.asked), c.present);
  }
  // The presence queries did not add anything: both stored pairs and no more.
  EXPECT_EQ(event.parameters().size(), 2u);
}

TEST(AnalyticsEventTest, TheBaseWritesNeitherFormat) {
  AnalyticsEvent event;
  std::string out = "unchanged";
  EXPECT_FALSE(event.toXMLString(out));
  EXPECT_FALSE(event.toJSONString(out));
  EXPECT_EQ(out, "unchanged");
}

}  // namespace
