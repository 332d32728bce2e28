/*
 * Checks that AddComponentError puts each new entry in front, and that an empty component or a
 * negative code is written as given. It also checks that an existing list is kept whole.
 */
#include "foundation/utils/ErrorUtils.h"

#include <gtest/gtest.h>

namespace {

using KIVOUtils::ErrorUtils;

TEST(ErrorUtils, NewestEntryStandsFirst) {
  std::string list;
  ErrorUtils::AddComponentError("A", 1, list);
  EXPECT_EQ("A:1", list);
  ErrorUtils::AddComponentError("B", 22, list);
  EXPECT_EQ("B:22,A:1", list);
}

TEST(ErrorUtils, EntryTable) {
  struct Case {
    const char* name;
    std::string component;
    int code;
    std::string list;
    std::string expected;
  } cases[] = {
      {"empty component", "", 5, "", ":5"},
      {"negative code", "HTTP", -80, "", "HTTP:-80"},
      {"existing list kept whole", "C", 0, "B:22,A:1", "C:0,B:22,A:1"},
  };
  // An empty component still gets its colon, giving ":5", and the code keeps its sign.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = c.list;
    ErrorUtils::AddComponentError(c.component, c.code, list);
    EXPECT_EQ(c.expected, list);
  }
}

}  // namespace
