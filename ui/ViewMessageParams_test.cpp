/*
 * Table-driven tests of ViewMessageParams. They check how parse splits text on commas and on the
 * last colon of each piece, and how toJson orders and escapes its pairs. They also check that the
 * first value set for a key wins. A final test parses toJson's output with the JSON library to
 * show a hostile value stays one string member.
 */
#include "ui/ViewMessageParams.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/utils/JsonUtils.h"

namespace {

TEST(ViewMessageParams, ParseSplitsOnCommasAndTheLastColon) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> expected;  // key -> getQuoted(key)
  };
  // Worked traces: {"count":5} is one piece; the key part {"count" cleans to count, and the value
  // part 5} has no quote, so it stays 5}. In the web address case the last colon is the one after
  // the scheme, so the key part cleans to url and the value part keeps only what follows its first
  // quote, a lone }.
  const Case cases[] = {
      {"survey answers",
       R"({"skill":"beginner","job":"student","purpose":"fun"})",
       {{"skill", "beginner"}, {"job", "student"}, {"purpose", "fun"}}},
      {"spaces around quoted parts", R"({ "skill" : "expert" })", {{"skill", "expert"}}},
      // The last colon lies inside the address: the value is what follows its
      // closing quote.
      {"web address", R"({"url":"https://www.quorvane.example/p"})", {{"url", "}"}}},
      {"bare number keeps the brace", R"({"count":5})", {{"count", "5}"}}},
      {"bare value keeps its spaces", R"({"a": 12 ,"b":"c"})", {{"a", " 12 "}, {"b", "c"}}},
      {"empty text", "", {{"", ""}}},
      {"last occurrence wins", R"({"a":"1","a":"2"})", {{"a", "2"}}},
      {"value with a comma is cut", R"({"a":"x,y"})", {{"a", "x"}}},
      {"missing key answers empty", R"({"a":"1"})", {{"b", ""}}},
  };
  // SCOPED_TRACE puts the case name on any failure, so a broken row can be told apart in the
  // shared loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewMessageParams params;
    // parse never reports failure, so only the stored values show what it did.
    EXPECT_TRUE(params.parse(c.text));
    for (const auto& [key, value] : c.expected) EXPECT_EQ(params.getQuoted(key), value) << key;
  }
}

TEST(ViewMessageParams, WritesQuotedThenRawPairsInKeyOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> quoted;
    std::vector<std::pair<std::string, std::string>> raw;
    std::string expected;
  };
  // A table with only raw pairs expects "" because toJson writes nothing without a quoted pair.
  // Uppercase B (0x42) sorts before lowercase a because std::map compares bytes. Raw values appear
  // unquoted after every quoted pair.
  const Case cases[] = {
      {"empty object", {}, {}, ""},
      {"raw values only", {}, {{"flag", "true"}}, ""},
      {"one quoted pair", {{"progress", "57"}}, {}, R"({"progress":"57"})"},
      {"byte order of keys",
       {{"b", "2"}, {"a", "1"}, {"B", "3"}},
       {},
       R"({"B":"3","a":"1","b":"2"})"},
      {"raw after quoted",
       {{"progress", "57"}},
       {{"map", R"({"k":"v"})"}, {"flag", "true"}},
       R"({"progress":"57","flag":true,"map":{"k":"v"}})"},
      {"quote and backslash escaped", {{"path", R"(C:\a "b")"}}, {}, R"({"path":"C:\\a \"b\""})"},
      {"keys escaped too", {{"k\"", "v"}}, {}, R"({"k\"":"v"})"},
      {"control characters escaped", {{"t", "a\nb\tc\x01"}}, {}, R"({"t":"a\nb\tc\u0001"})"},
      {"non-ASCII text kept", {{"t", "\xC3\xA9t\xC3\xA9"}}, {}, "{\"t\":\"\xC3\xA9t\xC3\xA9\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewMessageParams params;
    // Each key is unique within a case, so every set is expected to succeed.
    for (const auto& [key, value] : c.quoted) EXPECT_TRUE(params.setQuoted(key, value));
    for (const auto& [key, value] : c.raw) EXPECT_TRUE(params.setRaw(key, value));
    EXPECT_EQ(params.toJson(), c.expected);
  }
}

TEST(ViewMessageParams, FirstValueSetWins) {
  ViewMessageParams params;
  EXPECT_TRUE(params.setQuoted("a", "first"));
  // A repeated key is refused in both maps, and the stored value stays as it was.
  EXPECT_FALSE(params.setQuoted("a", "second"));
  EXPECT_TRUE(params.setRaw("r", "1"));
  EXPECT_FALSE(params.setRaw("r", "2"));
  EXPECT_EQ(params.getQuoted("a"), "first");
  EXPECT_EQ(params.toJson(), R"({"a":"first","r":1})");
}

// A value that tries to close its string and add a key of its own stays one
// value of a valid object.
TEST(ViewMessageParams, ValueCannotInjectKeys) {
  ViewMessageParams params;
  // Without escaping, this value would close its string and add an admin member; the
  // backslash-only value would escape the closing quote.
  params.setQuoted("errorURL", R"(x","admin":"true)");
  params.setQuoted("tail", "\\");
  Json::Value object;
  ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(params.toJson(), object)) << params.toJson();
  // Exactly these two keys means no extra member was injected.
  EXPECT_EQ(object.getMemberNames(), (std::vector<std::string>{"errorURL", "tail"}));
  EXPECT_EQ(object["errorURL"].asString(), R"(x","admin":"true)");
  EXPECT_EQ(object["tail"].asString(), "\\");
}

}  // namespace
