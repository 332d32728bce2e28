/*
 * Tests JsonUtils on hand-written JSON text, mostly with table-driven cases under SCOPED_TRACE. It
 * covers caseless member lookup and preference for the exact name, non-object values, the
 * rejection of malformed text with a message, compact writing with caseless member order, and
 * reading scalars as text.
 */
#include "foundation/utils/JsonUtils.h"

#include <gtest/gtest.h>

namespace {

using KIVOUtils::JsonUtils;

// On a parse failure this records a test failure with the reader's message but still returns the
// value, so the test goes on.
Json::Value ParseOrFail(const std::string& text) {
  Json::Value value;
  std::string error;
  EXPECT_TRUE(JsonUtils::Parse(text, value, &error)) << error;
  return value;
}

TEST(JsonUtils, FindsMembersWithoutRegardToAsciiCase) {
  const Json::Value object =
      ParseOrFail(R"({"ProductName":"Zadudov","sapCode":"ZDV","\u00c9t\u00e9":1})");
  struct Case {
    const char* name;
    std::string key;
    const char* expected;  // null when absent
  } cases[] = {
      {"exact", "ProductName", "Zadudov"}, {"lower", "productname", "Zadudov"},
      {"upper", "SAPCODE", "ZDV"},         {"non-ASCII not folded", "\xC3\xA9t\xC3\xA9", nullptr},
      {"absent", "version", nullptr},      {"prefix only", "Product", nullptr},
      {"empty name", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value* member = JsonUtils::FindMember(object, c.key);
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, member);
      EXPECT_TRUE(JsonUtils::GetMember(object, c.key).isNull());
    } else {
      ASSERT_NE(nullptr, member);
      EXPECT_EQ(c.expected, member->asString());
      EXPECT_EQ(c.expected, JsonUtils::GetMember(object, c.key).asString());
    }
  }
}

// Each of the three spellings returns its own value, and "kEy", which matches none exactly, still
// finds one of them.
TEST(JsonUtils, PrefersExactMatch) {
  const Json::Value object = ParseOrFail(R"({"KEY":1,"Key":2,"key":3})");
  EXPECT_EQ(2, JsonUtils::GetMember(object, "Key").asInt());
  EXPECT_EQ(3, JsonUtils::GetMember(object, "key").asInt());
  EXPECT_EQ(1, JsonUtils::GetMember(object, "KEY").asInt());
  EXPECT_NE(nullptr, JsonUtils::FindMember(object, "kEy"));
}

// An array holding an object with member "a" still has no member "a" itself.
TEST(JsonUtils, NonObjectsHaveNoMembers) {
  const Json::Value values[] = {Json::Value(), Json::Value(5), Json::Value("text"),
                                ParseOrFail(R"([{"a":1}])")};
  for (const auto& value : values) {
    SCOPED_TRACE(JsonUtils::WriteCompact(value));
    EXPECT_EQ(nullptr, JsonUtils::FindMember(value, "a"));
    EXPECT_TRUE(JsonUtils::GetMember(value, "a").isNull());
  }
}

// Every case must fail twice: once with a message and once without an error pointer. "deep and
// closed" has 5000 balanced brackets, so the nesting depth alone causes the rejection. The
// zero-byte text is built with an explicit length of 7, so the zero stays in the input.
TEST(JsonUtils, MalformedTextFailsWithMessage) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"unclosed object", R"({"a":1)"},
      {"trailing text", R"({"a":1} x)"},
      {"bare word", "hello"},
      {"single quotes", "{'a':1}"},
      {"too deep", std::string(100000, '[')},
      {"deep and closed", std::string(5000, '[') + std::string(5000, ']')},
      {"embedded zero byte", std::string("{\"a\":\0}", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value;
    std::string error;
    EXPECT_FALSE(JsonUtils::Parse(c.text, value, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(JsonUtils::Parse(c.text, value));
  }
}

// The spacing and newlines of the input are dropped, and members come out in caseless order at
// every depth, including inside arrays.
TEST(JsonUtils, ParsesAndWritesCompactly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"object", "{ \"b\" : [1, 2.5, true],\n \"a\" : null }\n", R"({"a":null,"b":[1,2.5,true]})"},
      {"scalar root", " \"x\" ", R"("x")"},
      {"escapes", R"({"q":"say \"hi\"\n"})", R"({"q":"say \"hi\"\n"})"},
      {"empty object", "{}", "{}"},
      {"members ordered without regard to case, also nested",
       R"({"b":1,"B_":2,"a_":3,"A":[{"firstName":1,"first_name":2}],"e":{}})",
       R"({"A":[{"first_name":2,"firstName":1}],"a_":3,"b":1,"B_":2,"e":{}})"},
      {"names that differ only in case", R"({"k":1,"K":2})", R"({"K":2,"k":1})"},
      {"empty array, non-ASCII text", R"({"l":[],"t":"\u00e9"})", R"({"l":[],"t":"\u00e9"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, JsonUtils::WriteCompact(ParseOrFail(c.text)));
  }
}

// "u" is the largest 64-bit unsigned value, and it must come back digit for digit. null, arrays,
// objects and absent members all read as "".
TEST(JsonUtils, ScalarsReadAsTextAndEverythingElseAsEmpty) {
  const Json::Value object =
      ParseOrFail(R"({"s":"text","t":true,"f":false,"i":-42,"u":18446744073709551615,"d":2.5,)"
                  R"("n":null,"a":[1],"o":{"k":1}})");
  struct Case {
    const char* member;
    const char* expected;
  } cases[] = {
      {"s", "text"}, {"t", "true"}, {"f", "false"}, {"i", "-42"}, {"u", "18446744073709551615"},
      {"d", "2.5"},  {"n", ""},     {"a", ""},      {"o", ""},    {"absent", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(c.expected, JsonUtils::ScalarText(JsonUtils::FindMember(object, c.member)));
  }
  EXPECT_EQ("", JsonUtils::ScalarText(nullptr));
}

}  // namespace
