/*
 * Checks the /proc/cpuinfo parser against fixed texts, then checks the live reader on this
 * machine.
 */
#include "foundation/utils/CPUUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

using Facts = std::map<std::string, std::string>;

TEST(CPUUtils, FactsFromTheProcessorTable) {
  struct Case {
    const char* name;
    std::string cpuinfo;
    Facts expected;
  };
  // The first row's second processor reports 3100.5 MHz, yet 2.60 is expected because only the
  // first cpu MHz counts. Its four processors share two (physical id, core id) pairs, so there are
  // two cores. "model name:" with nothing after the colon trims to empty and adds no name.
  const Case cases[] = {
      {"two cores with two threads each",
       "processor\t: 0\nmodel name\t: Example CPU @ 2.60GHz\ncpu MHz\t\t: 2600.000\n"
       "physical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 1\nmodel name\t: Example CPU @ 2.60GHz\ncpu MHz\t\t: 3100.5\n"
       "physical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 2\nmodel name\t: Example CPU @ 2.60GHz\ncpu MHz\t\t: 2600.000\n"
       "physical id\t: 0\ncore id\t\t: 1\n\n"
       "processor\t: 3\nmodel name\t: Example CPU @ 2.60GHz\ncpu MHz\t\t: 2600.000\n"
       "physical id\t: 0\ncore id\t\t: 1\n",
       {{"name", "Example CPU @ 2.60GHz"}, {"numberOfCores", "2"}, {"frequencyInGHz", "2.60"}}},
      {"same core ids on two packages are four cores",
       "processor: 0\nphysical id: 0\ncore id: 0\nprocessor: 1\nphysical id: 0\ncore id: 1\n"
       "processor: 2\nphysical id: 1\ncore id: 0\nprocessor: 3\nphysical id: 1\ncore id: 1\n",
       {{"numberOfCores", "4"}}},
      {"no core ids: logical processors count",
       "processor : 0\nBogoMIPS : 50.00\nprocessor : 1\nprocessor : 2\n",
       {{"numberOfCores", "3"}}},
      {"frequency rounds to two decimals",
       "processor: 0\ncpu MHz: 1199.999\n",
       {{"numberOfCores", "1"}, {"frequencyInGHz", "1.20"}}},
      {"unreadable frequency is left out",
       "processor: 0\ncpu MHz: fast\nmodel name:\n",
       {{"numberOfCores", "1"}}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map starts empty, so each expected map lists exactly the keys the parser added; an empty
    // text adds none.
    Facts facts;
    CPUUtils::ParseCPUInfo(c.cpuinfo, facts);
    EXPECT_EQ(facts, c.expected);
  }
}

// Reads the real /proc/cpuinfo. Only the core count is required, since the name and frequency are
// added only when the text has them.
TEST(CPUUtils, ThisMachineHasCores) {
  Facts facts;
  EXPECT_TRUE(CPUUtils::GetCPUDetails(facts));
  ASSERT_EQ(facts.count("numberOfCores"), 1u);
  EXPECT_GT(std::stoi(facts["numberOfCores"]), 0);
}

}  // namespace
}  // namespace HardwareUtils
}  // namespace KIVOUtils
