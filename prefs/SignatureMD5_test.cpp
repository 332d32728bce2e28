/*
 * Checks SignatureMD5 against fixed digests, compared as Base64 text, and once byte by byte for
 * "abc".
 */
#include "prefs/SignatureMD5.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utils/StringUtils.h"

namespace {

std::string Base64(const std::array<unsigned char, 16>& digest) {
  std::string text;
  // The digest's 16 bytes are passed as characters with an int length.
  EXPECT_TRUE(StringUtils::EncodeDataInBase64(reinterpret_cast<const char*>(digest.data()),
                                              static_cast<int>(digest.size()), text));
  return text;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Vectors of the machine signature's digest: message words read and result
// words written most-significant byte first (RFC 1321 MD5 of "abc" is
// kAGQmDzST7DWlj99KOF/cg==).
TEST(SignatureMD5Test, GoldenVectors) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "abc", "FC0PI0onGqlG7YWP86evPg=="},
      {"empty", "", "Int/SNISg/Y7ybvBW0TqGg=="},
      {"length word in a second block", std::string(56, 'a'), "zs10r1kj/4SQ8G5I8s4CKg=="},
      {"two blocks of message", Repeat("0123456789", 10), "zwZt8hPptEfHh6BvGD5ICw=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64(SignatureMD5(c.text)), c.expected);
  }
}

TEST(SignatureMD5Test, AbcBytes) {
  const std::array<unsigned char, 16> expected = {0x14, 0x2d, 0x0f, 0x23, 0x4a, 0x27, 0x1a, 0xa9,
                                                  0x46, 0xed, 0x85, 0x8f, 0xf3, 0xa7, 0xaf, 0x3e};
  EXPECT_EQ(SignatureMD5("abc"), expected);
}

}  // namespace
