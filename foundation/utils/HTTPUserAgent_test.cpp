/*
 * Checks that the download User-Agent joins the installer version with the major and minor of the
 * macOS version read from a temporary facts file, and that without a facts file the default
 * version gives 10.15.
 */
#include "foundation/utils/HTTPUserAgent.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

TEST(HTTPUserAgent, NamesTheInstallerAndTheMacOSMajorAndMinor) {
  struct Case {
    const char* name;
    const char* facts;  // nullptr: no facts file
    std::string expected;
  };
  const Case cases[] = {
      {"default version", nullptr, "Quorvane/5.0.1.381/Mac-10.15"},
      {"from the facts file", R"({"osVersion": "10.13.6"})", "Quorvane/5.0.1.381/Mac-10.13"},
      {"two-digit major", R"({"osVersion": "12.6.1"})", "Quorvane/5.0.1.381/Mac-12.6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root, so a facts file written for one case is gone before the next.
    testing_support::TempRoot root;
    if (c.facts != nullptr) testing_support::WriteFacts(root, c.facts);
    // In the "two-digit major" case, "12.6.1" keeps 12 and 6 and drops the 1.
    EXPECT_EQ(oravo::Quorvane::HTTPUserAgent::getHTTPUserAgentForDEZ(), c.expected);
  }
}

}  // namespace
