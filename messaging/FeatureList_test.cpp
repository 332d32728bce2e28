/*
 * Tests FeatureList through its public interface: range rules against operating-system version
 * texts through ParseRange and InRange, and whole feature documents through check. Helpers build
 * the XML. Entry wraps data in CDATA inside a feature-entry, Features wraps entries in a
 * feature-response, and SelfUpdate writes JSON data carrying a version and an "osx10" rule. Each
 * table-driven test names its row with SCOPED_TRACE so a failure shows which case broke.
 */
#include "messaging/FeatureList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"

namespace {

using testing_support::ComponentLogCapture;

// CDATA lets JSON or XML data go in unescaped, as long as the data does not contain "]]>".
std::string Entry(const std::string& id, const std::string& state, const std::string& data) {
  return "<feature-entry id=\"" + id + "\" state=\"" + state + "\"><data><![CDATA[" + data +
         "]]></data></feature-entry>";
}

std::string Features(const std::vector<std::string>& entries) {
  std::string xml = "<feature-response>";
  for (const std::string& entry : entries) xml += entry;
  return xml + "</feature-response>";
}

// The state defaults to "ENABLED", the only state check accepts for self-update entries.
std::string SelfUpdate(const std::string& id, const std::string& version, const std::string& rule,
                       const std::string& state = "ENABLED") {
  return Entry(id, state,
               R"({"version":")" + version + R"(","rules":{"osx10":")" + rule + R"("}})");
}

// Operating-system version ranges, as the rule texts write them, against
// version texts the facts file may give.
TEST(FeatureListTest, RangeRuleDecidesForTheOperatingSystemVersion) {
  // Rows such as "[-]", "(-)" and "-" leave both bounds empty, so any version holds. The rows with
  // "10.12.0" expect the version comparison to rank 10.12.0 above 10.12. For "[10.13]" there is no
  // dash, so the bracket characters stay inside both bounds and neither version holds.
  const struct Case {
    const char* rule;
    const char* os;
    bool holds;
  } cases[] = {
      {"[10.12-10.14)", "10.12", true},
      {"[10.12-10.14)", "10.13.6", true},
      {"[10.12-10.14)", "10.14", false},
      {"(10.12-10.14]", "10.14", true},
      {"(10.12-10.14]", "10.12", false},
      {"(10.12-10.14]", "10.11", false},
      {"[-10.14]", "10.3", true},
      {"[-10.14]", "10.15", false},
      {"[10.15-]", "11.2", true},
      {"[-]", "10.9", true},
      {"(-)", "12.0", true},
      {"[10.12-10.14)", "10.12.0", true},
      {"(10.12-10.14)", "10.12.0", true},
      {"[10.12.0-10.14)", "10.12", false},
      {"[10.13]", "10.13", false},
      {"[10.13]", "10.14", false},
      {"[10.13-10.13]", "10.13", true},
      {"-", "1.0", true},
  };
  // Each rule goes through ParseRange and then InRange, the same path SelfUpdateVersion takes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " for " + c.os);
    EXPECT_EQ(FeatureList::InRange(FeatureList::ParseRange(c.rule), c.os), c.holds);
  }
  // Shows the no-dash split directly: each bound keeps the bracket from the other end.
  const FeatureList::VersionRange noDash = FeatureList::ParseRange("[10.13]");
  EXPECT_EQ(noDash.lower, "10.13]");
  EXPECT_EQ(noDash.upper, "[10.13");
}

TEST(FeatureListTest, HighestSelfUpdateVersionWhoseRuleHoldsWins) {
  // With operating system 10.15.7 in the first row, rule a [10.12-] holds, rule b [10.13-10.16)
  // holds because 10.15.7 is below 10.16, and rule c [10.16-] fails; 5.3.1 beats 5.2.0. The
  // "x."-prefixed ids still match because the id test is a substring search.
  const struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string version;
    std::string featureId;
  } cases[] = {
      {"the higher of two that hold",
       {SelfUpdate("com.oravo.qvd.update.a", "5.2.0", "[10.12-]"),
        SelfUpdate("com.oravo.qvd.update.b", "5.3.1", "[10.13-10.16)"),
        SelfUpdate("com.oravo.qvd.update.c", "5.4.0", "[10.16-]")},
       "5.3.1",
       "com.oravo.qvd.update.b"},
      {"equal versions keep the first",
       {SelfUpdate("x.com.oravo.qvd.update.1", "5.2.0", "[-]"),
        SelfUpdate("x.com.oravo.qvd.update.2", "5.2.0", "[-]")},
       "5.2.0",
       "x.com.oravo.qvd.update.1"},
      {"a disabled entry is ignored",
       {SelfUpdate("com.oravo.qvd.update.a", "5.2.0", "[-]"),
        SelfUpdate("com.oravo.qvd.update.b", "9.0.0", "[-]", "DISABLED")},
       "5.2.0",
       "com.oravo.qvd.update.a"},
      {"malformed entries are skipped",
       {Entry("com.oravo.qvd.update.json", "ENABLED", "{not json"),
        Entry("com.oravo.qvd.update.noversion", "ENABLED", R"({"rules":{"osx10":"[-]"}})"),
        Entry("com.oravo.qvd.update.norules", "ENABLED", R"({"version":"6.0"})"),
        Entry("com.oravo.qvd.update.noplatform", "ENABLED",
              R"({"version":"6.0","rules":{"win64":"[-]"}})"),
        SelfUpdate("com.oravo.qvd.update.good", "5.0.9", "(10.14-11)")},
       "5.0.9",
       "com.oravo.qvd.update.good"},
      {"no rule holds", {SelfUpdate("com.oravo.qvd.update.a", "5.2.0", "[11.0-]")}, "", ""},
  };
  // The malformed row's good entry holds because 10.14 < 10.15.7 < 11 under its exclusive bounds.
  // In the "no rule holds" row, 11.0 lies above 10.15.7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each row, since check keeps actions and prelaunch between calls.
    FeatureList list;
    EXPECT_TRUE(list.check(Features(c.entries), "10.15.7"));
    EXPECT_EQ(list.selfUpdateVersion(), c.version);
    EXPECT_EQ(list.selfUpdateFeatureId(), c.featureId);
  }
}

// One entry per early exit in SelfUpdateVersion, plus a lower-case state that counts as disabled.
TEST(FeatureListTest, MalformedSelfUpdateEntriesAreLoggedAndSkipped) {
  FeatureList list;
  ComponentLogCapture log;
  EXPECT_TRUE(
      list.check(Features({Entry("com.oravo.qvd.update.json", "ENABLED", "{not json"),
                           Entry("com.oravo.qvd.update.noversion", "ENABLED", R"({"rules":{}})"),
                           Entry("com.oravo.qvd.update.norules", "ENABLED", R"({"version":"6.0"})"),
                           SelfUpdate("com.oravo.qvd.update.off", "6.0", "[-]", "enabled")}),
                 "10.15.7"));
  // The expected values are the levels these messages are logged with in check: WARN for the three
  // parse failures and INFO for the disabled entry.
  EXPECT_EQ(log.levelOf("Inside checkFeatureList | Unable to parse featureJsonStr"), 40);
  EXPECT_EQ(log.levelOf("Inside checkFeatureList | version is missing from featureValue"), 40);
  EXPECT_EQ(log.levelOf("Inside checkFeatureList | RulesNode is missing from featureValue"), 40);
  EXPECT_EQ(log.levelOf("Update feature flag is disabled: com.oravo.qvd.update.off"), 30);
}

// The prelaunch value is an optional: absent when no entry names the flag, and false for any state
// but the exact "ENABLED".
TEST(FeatureListTest, PrelaunchFlagIsSetOnlyByTheExactEnabledState) {
  const struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::optional<bool> prelaunch;
  } cases[] = {
      {"enabled", {Entry("com.oravo.kivo.diz.v1.prelaunchADS", "ENABLED", "")}, true},
      {"lower case clears it", {Entry("com.oravo.kivo.diz.v1.prelaunchADS", "enabled", "")}, false},
      {"no entry keeps the run's value", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureList list;
    EXPECT_TRUE(list.check(Features(c.entries), "10.15.7"));
    EXPECT_EQ(list.prelaunch(), c.prelaunch);
  }
}

// The second "launch" list and the repeated "pre" phase (n="3") are dropped because emplace keeps
// the first. The second appsActions entry's "<x" is not XML, so it adds nothing, yet check still
// succeeds.
TEST(FeatureListTest, ActionListsFillTheTableAndTheFirstOfAnIdStays) {
  const std::string actions =
      "<actionLists>"
      "<actionList id=\"launch\"><actions phase=\"pre\"><a n=\"1\"/></actions>"
      "<actions phase=\"post\"><a n=\"2\"/></actions><actions phase=\"pre\"><a n=\"3\"/></actions>"
      "</actionList>"
      "<actionList id=\"launch\"><actions phase=\"late\"/></actionList>"
      "<actionList id=\"update\"><actions phase=\"pre\"><b/></actions></actionList>"
      "</actionLists>";
  FeatureList list;
  EXPECT_TRUE(list.check(Features({Entry("com.oravo.kivo.oqv.v1.appsActions", "ENABLED", actions),
                                   Entry("com.oravo.kivo.oqv.v1.appsActions", "ENABLED", "<x")}),
                         "10.15.7"));
  const FeatureList::ActionsTable expected = {
      {"launch",
       {{"pre", "<actions phase=\"pre\"><a n=\"1\"/></actions>"},
        {"post", "<actions phase=\"post\"><a n=\"2\"/></actions>"}}},
      {"update", {{"pre", "<actions phase=\"pre\"><b/></actions>"}}},
  };
  EXPECT_EQ(list.actions(), expected);
}

// The first call sets 5.2.0. Both later texts fail to parse, return false and must leave that
// result in place.
TEST(FeatureListTest, TextThatIsNotXmlChangesNothing) {
  FeatureList list;
  ASSERT_TRUE(
      list.check(Features({SelfUpdate("com.oravo.qvd.update.a", "5.2.0", "[-]")}), "10.15"));
  EXPECT_FALSE(list.check("<feature-response>", "10.15"));
  EXPECT_FALSE(list.check("", "10.15"));
  EXPECT_EQ(list.selfUpdateVersion(), "5.2.0");
}

}  // namespace
