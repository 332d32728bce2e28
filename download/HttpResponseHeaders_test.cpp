/*
 * Tests the header store's case-free lookups, its refusal of lines that are no field, and
 * Content-Length parsing. Each refused or edge input is a named case under SCOPED_TRACE, so a
 * failure reports which input broke.
 */
#include "download/HttpResponseHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HttpResponseHeadersTest, FieldsAreFoundWhateverTheirCase) {
  HttpResponseHeaders headers;
  EXPECT_TRUE(headers.addLine("ETag: \"abc\""));
  EXPECT_TRUE(headers.addLine("content-length:\t 1000 "));
  EXPECT_TRUE(headers.addLine("Set-Cookie: a=1"));
  // A repeated name: value() must answer "b=2", the later value, while values() must return both
  // in arrival order.
  EXPECT_TRUE(headers.addLine("Set-Cookie: b=2"));
  EXPECT_TRUE(headers.addLine("X-Empty:"));
  EXPECT_EQ("\"abc\"", headers.value("etag"));
  EXPECT_EQ("1000", headers.value("Content-Length"));
  EXPECT_EQ("b=2", headers.value("set-cookie"));
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), headers.values("SET-COOKIE"));
  EXPECT_TRUE(headers.has("x-empty"));
  EXPECT_EQ("", headers.value("X-Empty"));
  EXPECT_FALSE(headers.has("Accept-Ranges"));
  EXPECT_EQ("", headers.value("Accept-Ranges"));
  headers.clear();
  EXPECT_TRUE(headers.empty());
}

TEST(HttpResponseHeadersTest, LinesThatAreNoFieldAreRefused) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"no colon", "garbage"},
      {"empty name", ": value"},
      {"blank in the name", "Content Length: 1"},
      {"blank before the colon", "ETag : x"},
      {"control character", std::string("E\x01Tag: x")},
      {"NUL in the name", std::string("ET\0ag: x", 8)},
      {"separator in the name", "a/b: x"},
      {"empty line", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponseHeaders headers;
    EXPECT_FALSE(headers.addLine(c.line));
    EXPECT_TRUE(headers.empty());
  }
}

TEST(HttpResponseHeadersTest, AContentLengthIsDigitsThatFit) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    uint64_t length;
  };
  const Case cases[] = {
      {"plain", "1000", true, 1000},
      {"zero", "0", true, 0},
      {"blanks around", " 42\t", true, 42},
      {"largest", "18446744073709551615", true, UINT64_MAX},
      {"too large", "18446744073709551616", false, 0},
      {"empty", "", false, 0},
      {"sign", "+5", false, 0},
      {"negative", "-5", false, 0},
      {"trailing text", "5 bytes", false, 0},
      {"two values", "5, 5", false, 0},
      {"hexadecimal", "0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with 7, so a valid case that never writes length fails unless 7 was expected; invalid
    // cases do not check it.
    uint64_t length = 7;
    EXPECT_EQ(c.valid, HttpResponseHeaders::parseContentLength(c.text, length));
    if (c.valid) {
      EXPECT_EQ(c.length, length);
    }
  }
}

}  // namespace
