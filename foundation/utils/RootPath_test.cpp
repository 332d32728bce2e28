/*
 * Checks RootPath against values of the root variable, which ScopedEnv sets for each row and
 * restores afterwards. Root drops trailing slashes, so "/" and unset both give the empty root. Map
 * joins the root and an absolute path with exactly one slash and treats the rest as plain text.
 */
#include "foundation/utils/RootPath.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/ScopedEnv.h"

namespace {

using testing_support::ScopedEnv;

TEST(RootPath, RootIsNormalised) {
  struct Case {
    const char* name;
    const char* root;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {"unset", nullptr, ""},
      {"empty", "", ""},
      {"slash", "/", ""},
      {"plain", "/tmp/r", "/tmp/r"},
      {"trailing slash", "/tmp/r/", "/tmp/r"},
      {"trailing slashes", "/tmp/r//", "/tmp/r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv root("QUORVANE_ROOT", c.root);
    EXPECT_EQ(KIVOUtils::RootPath::Root(), c.expected);
  }
}

// Map does not resolve "..", match prefixes or detect the root already present, so "/r/x" becomes
// "/r/r/x". "/" maps to the root followed by a slash, and relative or empty inputs come back
// unchanged.
TEST(RootPath, MapPutsAbsolutePathsBelowTheRoot) {
  struct Case {
    const char* name;
    const char* root;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"default root keeps the text", nullptr, "/Applications", "/Applications"},
      {"slash root keeps the text", "/", "/Library/Preferences", "/Library/Preferences"},
      {"below the root", "/r", "/Applications", "/r/Applications"},
      {"root with trailing slash", "/r/", "/Applications", "/r/Applications"},
      {"doubled leading slash", "/r", "//Library", "/r/Library"},
      {"doubled slash, default root", nullptr, "//tmp", "/tmp"},
      {"root itself", "/r", "/", "/r/"},
      {"path starting like the root", "/root", "/rootless", "/root/rootless"},
      {"path already holding the root text", "/r", "/r/x", "/r/r/x"},
      {"suffix kept as text", "/r", "/Library/Application Support/../LaunchAgents/",
       "/r/Library/Application Support/../LaunchAgents/"},
      {"relative unchanged", "/r", "Library/Logs", "Library/Logs"},
      {"empty unchanged", "/r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv root("QUORVANE_ROOT", c.root);
    EXPECT_EQ(KIVOUtils::RootPath::Map(c.input), c.expected);
  }
}

}  // namespace
