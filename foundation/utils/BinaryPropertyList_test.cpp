/*
 * Builds binary lists byte by byte with the testing Builder and reads them through
 * PropertyList::Parse and ParseFile. The tests check that each value kind reads as XML lists give
 * it and that numbers keep their signed, unsigned or real kind. They also check that shared values
 * are copied where they stand, and that malformed, cyclic, too deep or over-expanding lists fail
 * with the output left alone.
 */
#include "foundation/utils/BinaryPropertyList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "testing/BinaryPlist.h"
#include "testing/TempRoot.h"

namespace KIVOUtils {
namespace {

using testing_support::binary_plist::Array;
using testing_support::binary_plist::Ascii;
using testing_support::binary_plist::BigEndian;
using testing_support::binary_plist::Builder;
using testing_support::binary_plist::Dict;
using testing_support::binary_plist::Double;
using testing_support::binary_plist::Integer;
using testing_support::binary_plist::Marker;
using testing_support::binary_plist::Nested;

std::string One(const std::string& object) { return Builder{{object}}.Bytes(); }

// An array reached twice: at once from the top, and at the end of a chain
// of `chain` arrays; the string in it stands `chain` + 3 deep on that way.
std::string SharedAtDepth(size_t chain) {
  Builder list;
  list.Add(Array({1, 3}));
  list.Add(Array({2}));
  list.Add(Ascii("leaf"));
  // Objects 0, 1 and 2 form the short way (depths 1, 2, 3). The chain starts at object 3, each
  // array pointing at the next and the last back to object 1. The walk finishes object 1 first at
  // depth 2 with height 2, then meets it again at depth chain + 2, where chain + 3 must not exceed
  // kMaxDepth.
  for (size_t i = 0; i < chain; ++i) list.Add(Array({i + 1 < chain ? i + 4 : 1}));
  return list.Bytes();
}

Json::Value FromJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(JsonUtils::Parse(text, value)) << text;
  return value;
}

TEST(BinaryPropertyListTest, ReadsEachKindOfValueAsXmlListsGiveIt) {
  Builder nested;
  const size_t list = nested.Add(Array({5, 6}));
  nested.Add(Ascii("list"));
  nested.Add(Ascii("flag"));
  nested.Add("\x09");
  // Object 4 is the top (Bytes(4)); its keys 1 and 2 map to the array at 0 and to true at 3. That
  // array holds Integer 1 at 5 and the dict at 6, whose key 7 maps to 8.
  nested.Add(Dict({{1, list}, {2, 3}}));
  nested.Add(Integer(1));
  nested.Add(Dict({{7, 8}}));
  nested.Add(Ascii("k"));
  nested.Add(Ascii("v"));
  Builder twice;
  // Key object 1 appears twice; DictToJson assigns in order, so the value at 3 replaces the one at
  // 2.
  twice.Add(Dict({{1, 2}, {1, 3}}));
  twice.Add(Ascii("a"));
  twice.Add(Ascii("1"));
  twice.Add(Ascii("2"));

  struct Case {
    const char* name;
    std::string bytes;
    std::string expectedJson;
  };
  const Case cases[] = {
      {"ASCII string", One(Ascii("a & b <c>")), R"("a & b <c>")"},
      {"long string", One(Ascii(std::string(40, 's'))), "\"" + std::string(40, 's') + "\""},
      {"UTF-16 string", One(Marker(0x6, 3) + std::string("\x00\xE9\xD8\x3D\xDE\x00", 6)),
       "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"integer", One(Integer(-42)), "-42"},
      {"one-byte integer", One("\x10\x07"), "7"},
      {"16-byte unsigned integer", One("\x14" + std::string(8, '\0') + std::string(8, '\xFF')),
       "18446744073709551615"},
      {"real", One(Double(0x23, 2.5)), "2.5"},
      {"true", One("\x09"), "true"},
      {"false", One("\x08"), "false"},
      {"date", One(Double(0x33, 725857445.0)), R"("2024-01-02T03:04:05Z")"},
      {"data", One(Marker(0x4, 5) + "Hello"), R"("SGVsbG8=")"},
      {"empty data", One(Marker(0x4, 0)), R"("")"},
      {"empty dict", One(Dict({})), "{}"},
      {"empty array", One(Array({})), "[]"},
      {"nested", nested.Bytes(4), R"({"list":[1,{"k":"v"}],"flag":true})"},
      {"later key wins", twice.Bytes(), R"({"a":"2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value;
    ASSERT_TRUE(PropertyList::Parse(c.bytes, value));
    EXPECT_EQ(value, FromJson(c.expectedJson)) << value.toStyledString();
  }
}

TEST(BinaryPropertyListTest, NumbersKeepTheirKind) {
  Builder list;
  list.Add(Array({1, 2, 3}));
  list.Add(Integer(-1));
  list.Add("\x14" + std::string(8, '\0') + std::string(8, '\xFF'));
  list.Add(Double(0x23, 5));
  Json::Value value;
  ASSERT_TRUE(PropertyList::Parse(list.Bytes(), value));
  // Integer(-1) matches libplist's own node and stays signed, while the 16-byte form does not and
  // becomes unsigned.
  EXPECT_EQ(value[0].type(), Json::intValue);
  EXPECT_EQ(value[0].asInt64(), -1);
  EXPECT_EQ(value[1].type(), Json::uintValue);
  EXPECT_EQ(value[2].type(), Json::realValue);
}

// A value shared by reference counts once for each place it stands in.
TEST(BinaryPropertyListTest, SharedValuesAreReadWhereverTheyStand) {
  Builder list;
  // A hundred references to one string cost 100 * 65 plus the arrays, far inside the bound, and
  // each reference stands as its own copy.
  list.Add(Array({1, 1}));
  list.Add(Array(std::vector<size_t>(100, 2)));
  list.Add(Ascii("v"));
  Json::Value value;
  ASSERT_TRUE(PropertyList::Parse(list.Bytes(), value));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[1].size(), 100u);
  EXPECT_EQ(value[1][99], Json::Value("v"));
}

TEST(BinaryPropertyListTest, AcceptsNestingUpToItsLimit) {
  const size_t limit = PropertyList::kMaxDepth;
  Builder leaf;
  // Arrays 0 to limit - 2 each hold the next object, so the string sits at depth limit, the
  // deepest that Walk accepts.
  for (size_t i = 0; i + 1 < limit; ++i) leaf.Add(Array({i + 1}));
  leaf.Add(Ascii("deepest"));
  // SharedAtDepth(limit - 3) meets the shared array at depth limit - 1 with height 2, reaching
  // exactly limit.
  const std::string lists[] = {Nested(limit), leaf.Bytes(), SharedAtDepth(limit - 3)};
  for (const std::string& list : lists) {
    Json::Value value;
    EXPECT_TRUE(PropertyList::Parse(list, value));
  }
}

TEST(BinaryPropertyListTest, RefusesMalformedOrHostileListsAndLeavesValueAlone) {
  // About 60 KB that stand for 18 MB: a string in an array of 300
  // references to it. (tests/hostile plays the far larger kind.)
  Builder expanding;
  // Each reference to the string costs 64 + 60000, so the sum passes 16777216 at the 280th of 300,
  // while the file stays small.
  expanding.Add(Array(std::vector<size_t>(300, 1)));
  expanding.Add(Ascii(std::string(60000, 'x')));
  Builder cycle;
  cycle.Add(Array({1}));
  cycle.Add(Dict({{2, 0}}));
  cycle.Add(Ascii("k"));
  Builder numberKey;
  numberKey.Add(Dict({{1, 1}}));
  numberKey.Add(Integer(1));
  Builder badReference;
  badReference.Add(Array({7}));
  const std::string good = One(Ascii("abc"));
  std::string offsetPastTable = good;
  // The offset then points past table_, which Offset refuses.
  offsetPastTable[good.size() - 32 - 1] = 100;  // the only offset
  std::string wideReferences = good;
  // Trailer byte 7 is the reference width, and 9 fails IsWidth.
  wideReferences[good.size() - 32 + 7] = 9;
  std::string tableInTrailer = good;
  // ReadTrailer refuses a table position beyond the trailer's start.
  tableInTrailer[good.size() - 1] = 100;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case trips a different check. Trailer size and fields fail in ReadTrailer, offsets in
  // Offset, references in Reference, and lengths in Take and Count. Null, sets and UIDs fail by
  // marker and a number key in IsKey. Self and dict cycles fail through the on-path state, depth
  // through kMaxDepth (the 200000-deep list before libplist recurses), and cost in WalkContainer.
  const Case cases[] = {
      {"magic only", "bplist00"},
      {"trailer cut", good.substr(0, good.size() - 1)},
      {"top past the objects", Builder{{Ascii("a")}}.Bytes(1)},
      {"more objects than the table holds", Builder{{Ascii("a")}}.Bytes(0, 1000)},
      {"offset past the table", offsetPastTable},
      {"table in the trailer", tableInTrailer},
      {"nine-byte references", wideReferences},
      {"reference past the objects", badReference.Bytes()},
      {"string longer than the file", One(Marker(0x5, 14) + "short")},
      {"count past the file", One("\x5F\x13" + std::string(8, '\x7F'))},
      {"null", One(std::string(1, '\0'))},
      {"set", One("\xC1" + BigEndian(0, 4))},
      {"UID", One("\x80\x01")},
      {"number as key", numberKey.Bytes()},
      {"array holding itself", Builder{{Array({0})}}.Bytes()},
      {"cycle through a dict", cycle.Bytes()},
      {"too deep", Nested(PropertyList::kMaxDepth + 1)},
      {"shared value too deep on a second way", SharedAtDepth(PropertyList::kMaxDepth - 2)},
      {"far too deep for a recursive reader", Nested(200000)},
      {"expands past the bound", expanding.Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parse swaps in its result only on success, so each refusal must leave this string in place.
    Json::Value value("untouched");
    EXPECT_FALSE(PropertyList::Parse(c.bytes, value));
    EXPECT_EQ(value, Json::Value("untouched"));
  }
}

TEST(BinaryPropertyListTest, FilesInEitherFormAreRead) {
  testing_support::TempRoot root;
  Builder dict;
  dict.Add(Dict({{1, 2}}));
  dict.Add(Ascii("CFBundleVersion"));
  dict.Add(Ascii("5.2.0.110"));
  const std::string binary = root.Under("Info.plist");
  std::ofstream(binary, std::ios::binary) << dict.Bytes();
  Json::Value value;
  ASSERT_TRUE(PropertyList::ParseFile(binary, value));
  EXPECT_EQ(value["CFBundleVersion"], Json::Value("5.2.0.110"));
  EXPECT_TRUE(BinaryPropertyList::IsBinary(dict.Bytes()));
  // The output of PropertyList::Write does not start with the binary magic, so IsBinary tells the
  // two forms apart.
  EXPECT_FALSE(BinaryPropertyList::IsBinary(PropertyList::Write(value)));
}

}  // namespace
}  // namespace KIVOUtils
