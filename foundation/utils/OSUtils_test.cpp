/*
 * Table-driven tests of OSUtils: name and version text, three-field ordering, the current version
 * read from a facts file under a temporary root, and bitness matched against uname.
 */
#include "foundation/utils/OSUtils.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdint>
#include <string>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using KIVOUtils::OSUtils;

TEST(OSUtils, NameAndVersionText) {
  struct Case {
    OSUtils::OSVersion version;
    std::string name;
    std::string text;
  };
  // The last case checks that a negative field and one beyond 32 bits print in full in both the
  // name and the plain text.
  const Case cases[] = {
      {{10, 7, 0}, "Mac OS 10.7.0", "10.7.0"},
      {{10, 13, 6}, "Mac OS 10.13.6", "10.13.6"},
      {{10, 9, 5}, "Mac OS 10.9.5", "10.9.5"},
      {{11, 0, 0}, "Mac OS 11.0.0", "11.0.0"},
      {{-1, 0, 4294967296}, "Mac OS -1.0.4294967296", "-1.0.4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name, text;
    EXPECT_TRUE(OSUtils::GetCurrentOSName(c.version, name));
    EXPECT_TRUE(OSUtils::GetOSVersionStringFromOSVersion(c.version, text));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(text, c.text);
  }
}

TEST(OSUtils, CompareByMajorThenMinorThenPatch) {
  struct Case {
    const char* name;
    OSUtils::OSVersion a, b;
    int expected;
  };
  // "numbers, not text" would fail a string comparison, where "10" sorts before "9"; "beyond 32
  // bits" would come out wrong if a field were cut to 32 bits.
  const Case cases[] = {
      {"equal", {10, 15, 7}, {10, 15, 7}, 0},
      {"numbers, not text", {10, 10, 0}, {10, 9, 5}, 1},
      {"lower minor", {10, 9, 5}, {10, 10, 0}, -1},
      {"major decides", {11, 0, 0}, {10, 15, 7}, 1},
      {"patch decides", {10, 15, 6}, {10, 15, 7}, -1},
      {"signed", {-1, 0, 0}, {0, 0, 0}, -1},
      {"beyond 32 bits", {10, 4294967296, 0}, {10, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OSUtils::CompareOSVersion(c.a, c.b), c.expected);
  }
}

TEST(OSUtils, CurrentVersionFromThePlatformFacts) {
  struct Case {
    const char* name;
    const char* facts;  // nullptr: no facts file
    OSUtils::OSVersion expected;
  };
  const Case cases[] = {
      {"default", nullptr, {10, 15, 7}},
      {"from the file", R"({"osVersion": "10.13.6"})", {10, 13, 6}},
      {"malformed file", "{", {10, 15, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case keeps one case's facts file out of the next; both no file and a
    // malformed one must give the 10.15.7 default.
    testing_support::TempRoot root;
    if (c.facts != nullptr) testing_support::WriteFacts(root, c.facts);
    OSUtils::OSVersion version;
    ASSERT_TRUE(OSUtils::GetCurrentOSVersion(version));
    EXPECT_EQ(OSUtils::CompareOSVersion(version, c.expected), 0);
  }
}

TEST(OSUtils, BitnessFromTheMachine) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  OSUtils::OSBitness bitness = 0;
  ASSERT_TRUE(OSUtils::GetCurrentOSBitness(bitness));
  // The expected value is worked out from uname with the same "i386" rule, so the test holds on
  // any machine.
  EXPECT_EQ(bitness, std::string(names.machine) == "i386" ? 32 : 64);
}

}  // namespace
