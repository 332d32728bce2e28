/*
 * Tests that the conversions copy text and that Base64 encoding follows the zero-terminated string
 * and appends to `out`.
 */
#include "foundation/logging/NativeUtils.h"

#include <gtest/gtest.h>

#include "testing/TempRoot.h"

namespace {

TEST(NativeUtils, ConversionsCopy) {
  std::string out = "old";
  EXPECT_TRUE(utilGetStringFromNativeString("h\xC3\xA9", out));
  EXPECT_EQ("h\xC3\xA9", out);
  // A null text gives an empty result, replacing what `out` held before.
  EXPECT_TRUE(utilGetStringFromNativeString(nullptr, out));
  EXPECT_EQ("", out);
  EXPECT_TRUE(utilGetNativeStringFromString("text", out));
  EXPECT_EQ("text", out);
  EXPECT_TRUE(utilGetNativeStringFromArray("array", out));
  EXPECT_EQ("array", out);
  EXPECT_TRUE(utilGetNativeStringFromArray(nullptr, out));
  EXPECT_EQ("", out);
  EXPECT_TRUE(utilGetNativeStringFromInt(-42, out));
  EXPECT_EQ("-42", out);
}

TEST(NativeUtils, EncodesCStringUpToZeroByte) {
  struct Case {
    const char* name;
    const char* data;
    int length;
    std::string expected;
  } cases[] = {
      {"length ignored beyond zero byte", "abc\0def", 7, "xYWJj"},
      {"length need only be non-zero", "ab", 1, "xYWI="},
      {"negative length accepted", "a", -1, "xYQ=="},
      {"empty string appends nothing", "", 3, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    EXPECT_TRUE(utilEncodeDataInBase64(c.data, c.length, out));
    EXPECT_EQ(c.expected, out);
  }
}

TEST(NativeUtils, EncodeRejectsNullDataOrZeroLength) {
  // Rejections are logged, so a TempRoot keeps those log writes out of the real log folders.
  testing_support::TempRoot root;  // the Logger's files stay under the test's root
  std::string out = "kept";
  EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
  EXPECT_FALSE(utilEncodeDataInBase64("abc", 0, out));
  EXPECT_EQ("kept", out);
}

}  // namespace
