/*
 * Checks both hexadecimal conversions: the pairs written and their terminating NUL, and how a
 * non-digit or the end of the text stops reading.
 */
#include "prefs/HexConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HexConversionTest, WritesUpperCasePairsHighNibbleFirst) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int count;
    std::string expected;
  };
  const Case cases[] = {
      {"bytes", {0x00, 0x1f, 0xa0, 0xff}, 4, "001FA0FF"},
      {"part of the bytes", {0xab, 0xcd}, 1, "AB"},
      {"none", {0x12}, 0, ""},
      {"negative count", {0x12}, -3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with 'x' so that the NUL written for zero or negative counts shows.
    std::vector<char> out(16, 'x');
    EXPECT_TRUE(utilCharStr2HexStr(c.bytes.data(), out.data(), c.count));
    EXPECT_EQ(std::string(out.data()), c.expected);
  }
}

TEST(HexConversionTest, ReadsUpperCaseDigitsOnly) {
  struct Case {
    const char* name;
    const char* hex;
    int count;
    std::vector<unsigned char> expected;
  };
  // "1f" keeps 0x01 because lower-case 'f' ends the pair; "ABC" reads 0xAB, then 'C' followed by
  // the NUL gives 0x0C; after the NUL every byte is 0.
  const Case cases[] = {
      {"upper case", "001FA0FF", 4, {0x00, 0x1f, 0xa0, 0xff}},
      {"lower case ends a pair", "1f", 1, {0x01}},
      {"invalid first character", "g1", 1, {0x00}},
      {"odd length", "ABC", 2, {0xab, 0x0c}},
      {"past the text's end", "AB", 3, {0xab, 0x00, 0x00}},
      {"invalid before the end", "G", 2, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xee fill exposes any byte the call fails to write.
    std::vector<unsigned char> out(c.expected.size(), 0xee);
    utilHexStr2CharStr(c.hex, out.data(), c.count);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(HexConversionTest, NothingWrittenForNoPairs) {
  unsigned char out[2] = {0xee, 0xee};
  utilHexStr2CharStr("ABCD", out, 0);
  EXPECT_EQ(out[0], 0xee);
}

}  // namespace
