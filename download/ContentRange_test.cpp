/*
 * Runs ContentRange::parse over a table of accepted and refused values and checks each accepted
 * one field by field. Names go through SCOPED_TRACE so a failure points at its case.
 */
#include "download/ContentRange.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ContentRangeTest, OnlyTheByteRangeFormsParse) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    bool satisfied;
    uint64_t first, last;
    // The largest total, 18446744073709551615, does not fit in long long, which is why that case
    // uses the "not looked at" marker.
    long long total;  // -1: unknown; -2: not looked at
  };
  // "largest numbers" puts last one below the 64-bit maximum total, the highest range the rule
  // last < total allows. "too large" pushes both numbers one past 64 bits.
  const Case cases[] = {
      {"a range", "bytes 998-999/1000", true, true, 998, 999, 1000},
      {"unknown total", "bytes 0-0/*", true, true, 0, 0, -1},
      {"blanks around the parts", "  bytes 10 - 20 / 30 ", true, true, 10, 20, 30},
      {"unsatisfied", "bytes */1000", true, false, 0, 0, 1000},
      {"largest numbers", "bytes 0-18446744073709551614/18446744073709551615", true, true, 0,
       18446744073709551614ull, -2},
      {"empty", "", false, false, 0, 0, 0},
      {"another unit", "items 0-1/2", false, false, 0, 0, 0},
      {"no blank after the unit", "bytes0-1/2", false, false, 0, 0, 0},
      {"first above last", "bytes 5-4/10", false, false, 0, 0, 0},
      {"last at the total", "bytes 0-10/10", false, false, 0, 0, 0},
      {"no total", "bytes 0-1", false, false, 0, 0, 0},
      {"nothing known", "bytes */*", false, false, 0, 0, 0},
      {"a sign", "bytes -1-2/3", false, false, 0, 0, 0},
      {"too large", "bytes 0-18446744073709551616/18446744073709551617", false, false, 0, 0, 0},
      {"trailing text", "bytes 0-1/2x", false, false, 0, 0, 0},
      {"two ranges", "bytes 0-1/4, 2-3/4", false, false, 0, 0, 0},
      {"missing last", "bytes 0-/10", false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto range = ContentRange::parse(c.text);
    // ASSERT leaves the whole test on a mismatch, so a wrong accept or refuse stops the later
    // cases from being checked.
    ASSERT_EQ(c.parses, range.has_value());
    if (!range) continue;
    EXPECT_EQ(c.satisfied, range->satisfied);
    EXPECT_EQ(c.first, range->first);
    EXPECT_EQ(c.last, range->last);
    if (c.total == -1) {
      EXPECT_FALSE(range->total.has_value());
    } else if (c.total >= 0) {
      // value_or(0) turns a missing total into a plain mismatch instead of an exception from
      // value().
      EXPECT_EQ(static_cast<uint64_t>(c.total), range->total.value_or(0));
    }
  }
}

}  // namespace
