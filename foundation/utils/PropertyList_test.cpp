/*
 * Tests the XML property-list reader and writer, which turn plist text into Json::Value trees and
 * back. Parse is checked on each kind of well-formed value, on inputs it must refuse while leaving
 * the caller's value alone, on nesting depth and on document types. Write is checked against one
 * exact layout and through round trips back into Parse. Most cases are tables of structs run under
 * SCOPED_TRACE, so a failing row names itself. ParseFile is run on real files placed below a
 * temporary root.
 */
#include "foundation/utils/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "foundation/utils/JsonUtils.h"
#include "testing/TempRoot.h"

namespace KIVOUtils {
namespace {

// The XML declaration and bare DOCTYPE that Write puts before the plist element. Sharing it lets
// the exact-output test build its expected text from the same characters.
const char kDoctype[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist>\n";

// Plist("") gives a plist element with no value at all, which Parse must refuse.
std::string Plist(const std::string& body) {
  return std::string(kDoctype) + "<plist version=\"1.0\">" + body + "</plist>";
}

// Expected values are written as JSON. A bad expectation is reported with its text by a non-fatal
// check, so the test goes on to its comparison.
Json::Value FromJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(JsonUtils::Parse(text, value)) << text;
  return value;
}

// Each row pairs a plist with the JSON it must become. Entities, character references and CDATA
// are decoded, and blanks inside a string are kept while those around an integer are dropped. A
// date stays its text, data stays base64 text with its whitespace removed, and a repeated dict key
// keeps its last value.
TEST(PropertyListTest, ParsesEachKindOfValue) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expectedJson;
  };
  // The integer rows cover both sign forms and the top of the unsigned 64-bit range. "real without
  // point" expects "-1.0", so <real>-1</real> must come back as a real and not an integer.
  const Case cases[] = {
      {"string", Plist("<string>a &amp; b &lt;c&gt;</string>"), R"("a & b <c>")"},
      {"empty string", Plist("<string/>"), R"("")"},
      {"string keeps blanks", Plist("<string>  two  </string>"), R"("  two  ")"},
      {"cdata", Plist("<string><![CDATA[<x>]]></string>"), R"("<x>")"},
      {"character reference", Plist("<string>&#233;&#x41;</string>"),
       "\"\xC3\xA9"
       "A\""},
      {"date as text", Plist("<date>2024-01-02T03:04:05Z</date>"), R"("2024-01-02T03:04:05Z")"},
      {"integer", Plist("<integer> -42 </integer>"), "-42"},
      {"integer with plus", Plist("<integer>+7</integer>"), "7"},
      {"largest unsigned", Plist("<integer>18446744073709551615</integer>"),
       "18446744073709551615"},
      {"real", Plist("<real>2.5e3</real>"), "2500.0"},
      {"real without point", Plist("<real>-1</real>"), "-1.0"},
      {"true", Plist("<true/>"), "true"},
      {"false with blanks inside", Plist("<false> </false>"), "false"},
      {"data without blanks", Plist("<data>\n\tSGVs\n\tbG8=\n</data>"), R"("SGVsbG8=")"},
      {"empty data", Plist("<data></data>"), R"("")"},
      {"empty dict", Plist("<dict/>"), "{}"},
      {"empty array", Plist("<array></array>"), "[]"},
      {"nested",
       Plist("\n<dict>\n\t<key>list</key>\n\t<array>\n\t\t<integer>1</integer>\n"
             "\t\t<dict><key>k</key><string>v</string></dict>\n\t</array>\n"
             "\t<!-- comment --><key>flag</key><true/>\n</dict>\n"),
       R"({"list":[1,{"k":"v"}],"flag":true})"},
      {"later key wins",
       Plist("<dict><key>a</key><string>1</string><key>a</key><string>2</string>"
             "</dict>"),
       R"({"a":"2"})"},
      {"no doctype", "<plist version=\"1.0\"><string>x</string></plist>", R"("x")"},
  };
  // ASSERT ends the whole test at the first row that fails to parse, after SCOPED_TRACE has named
  // that row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value;
    ASSERT_TRUE(PropertyList::Parse(c.xml, value));
    // Json::Value equality compares kinds as well as values, so "2500.0" demands a real and "-42"
    // an integer. The styled dump shows what Parse actually produced.
    EXPECT_EQ(value, FromJson(c.expectedJson)) << value.toStyledString();
  }
}

// Checks the kinds directly. A <real> holding a whole number stays real, the smallest int64 parses
// without overflow, and the texts "-Infinity" and "nan" become the special doubles, which no JSON
// expectation could express or compare equal.
TEST(PropertyListTest, NumbersKeepTheirKind) {
  Json::Value value;
  ASSERT_TRUE(PropertyList::Parse(
      Plist("<array><integer>5</integer><real>5</real><integer>-9223372036854775808</integer>"
            "<real>-Infinity</real><real>nan</real></array>"),
      value));
  EXPECT_EQ(value[0].type(), Json::intValue);
  EXPECT_EQ(value[1].type(), Json::realValue);
  EXPECT_EQ(value[2].asInt64(), INT64_MIN);
  EXPECT_TRUE(std::isinf(value[3].asDouble()) && value[3].asDouble() < 0);
  EXPECT_TRUE(std::isnan(value[4].asDouble()));
}

// Every row must make Parse return false and leave the caller's value as it was, so a failure
// partway through may not leave a half-built tree behind.
TEST(PropertyListTest, RefusesMalformedOrUnexpectedInputAndLeavesValueAlone) {
  // 70 nested arrays: more than the 64 that AcceptsNestingUpToItsLimit shows are accepted.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<array>";
  for (int i = 0; i < 70; ++i) deep += "</array>";
  // Ten entity levels, each naming the one before ten times, so &e9; would expand to 10^9 copies
  // of e0's three letters. Parse must refuse it rather than expand it.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><plist version=\"&e9;\"><string>&e9;</string></plist>";
  struct Case {
    const char* name;
    std::string xml;
  };
  // The rows cover broken XML, a wrong or empty root, stray text or elements, malformed numbers
  // and base64, nesting past the limit, and entities used or declared in the DOCTYPE. In
  // "truncated", the declaration and DOCTYPE already take 56 characters, so substr(0, 60) cuts
  // inside the opening plist tag.
  const Case cases[] = {
      {"empty", ""},
      {"not xml", "hello"},
      {"truncated", Plist("<dict><key>a</key>").substr(0, 60)},
      {"unclosed element", std::string(kDoctype) + "<plist><dict><key>a</key><string>b</plist>"},
      {"wrong root", "<dict><key>a</key><string>b</string></dict>"},
      {"empty plist", Plist("")},
      {"two top values", Plist("<string>a</string><string>b</string>")},
      {"text beside the value", Plist("x<string>a</string>")},
      {"unknown element", Plist("<blob>1</blob>")},
      {"key without value", Plist("<dict><key>a</key></dict>")},
      {"value without key", Plist("<dict><string>a</string></dict>")},
      {"element in key", Plist("<dict><key><b/></key><string>a</string></dict>")},
      {"element in string", Plist("<string>a<b/></string>")},
      {"text in true", Plist("<true>yes</true>")},
      {"integer not a number", Plist("<integer>12a</integer>")},
      {"integer empty", Plist("<integer/>")},
      {"integer two signs", Plist("<integer>+-1</integer>")},
      {"integer too large", Plist("<integer>18446744073709551616</integer>")},
      {"real not a number", Plist("<real>1.2.3</real>")},
      {"real two signs", Plist("<real>-+1</real>")},
      {"bad base64 letter", Plist("<data>SGV*bG8=</data>")},
      {"bad base64 length", Plist("<data>SGVsbG8</data>")},
      {"base64 padding inside", Plist("<data>SG=sbG8=</data>")},
      {"too deep", Plist(deep)},
      {"undeclared entity", Plist("<string>&nope;</string>")},
      {"declared entity",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"boom\">]>"
       "<plist><string>&e;</string></plist>"},
      {"entity expansion bomb", bomb},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM "
       "\"file:///etc/passwd\">]><plist><string>&e;</string></plist>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a string rather than null makes any write into the value visible.
    Json::Value value("untouched");
    EXPECT_FALSE(PropertyList::Parse(c.xml, value));
    EXPECT_EQ(value, Json::Value("untouched"));
  }
}

// A DOCTYPE with a public identifier, or an internal subset that declares elements and attributes
// but no entity, is read, unlike the entity declarations refused above. The built-in &amp; still
// decodes.
TEST(PropertyListTest, DocumentTypesWithoutEntitiesAreRead) {
  const char* const doctypes[] = {
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
      "<!DOCTYPE plist [<!ELEMENT plist ANY><!ATTLIST plist version CDATA \"1.0\">]>",
  };
  for (const char* doctype : doctypes) {
    SCOPED_TRACE(doctype);
    Json::Value value;
    ASSERT_TRUE(PropertyList::Parse(std::string("<?xml version=\"1.0\"?>") + doctype +
                                        "<plist><dict><key>k</key><string>&amp;v</string></dict>"
                                        "</plist>",
                                    value));
    EXPECT_EQ(value, FromJson(R"({"k": "&v"})"));
  }
}

// 64 levels of arrays inside the plist element parse. Together with the 70 refused earlier, this
// brackets the depth limit.
TEST(PropertyListTest, AcceptsNestingUpToItsLimit) {
  std::string xml;
  for (int i = 0; i < 64; ++i) xml += "<array>";
  for (int i = 0; i < 64; ++i) xml += "</array>";
  Json::Value value;
  EXPECT_TRUE(PropertyList::Parse(Plist(xml), value));
}

// Write emits kDoctype, then one element per line with one tab per nesting level, the dict keys in
// the object's iteration order, and a newline after </plist>.
TEST(PropertyListTest, WritesTheStandardShape) {
  Json::Value value(Json::objectValue);
  value["CFBundleExecutable"] = "Quorvane";
  value["Count"] = 3;
  const std::string xml = PropertyList::Write(value);
  EXPECT_EQ(xml, std::string(kDoctype) +
                     "<plist version=\"1.0\">\n<dict>\n"
                     "\t<key>CFBundleExecutable</key>\n\t<string>Quorvane</string>\n"
                     "\t<key>Count</key>\n\t<integer>3</integer>\n"
                     "</dict>\n</plist>\n");
}

// Each value is written and read back, and must compare equal in kind too. Markup characters and
// "]]>" must be escaped, and tabs, CR/LF and leading or trailing blanks must survive. The full
// int64 and uint64 ranges must stay integers, and 3.0 must stay real. The written XML is printed
// when parsing fails.
TEST(PropertyListTest, WriteThenParseGivesTheSameValue) {
  struct Case {
    const char* name;
    std::string json;
  };
  const Case cases[] = {
      {"markup in texts", R"({"a<&>b":"x]]>y & <z> \"q\" 'p'","t":"tab\there\nline\r\nend"})"},
      {"unicode", "{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80 \xE2\x82\xAC\"}"},
      {"blank texts", R"({"":"  ","k":" lead and trail "})"},
      {"numbers", R"([0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,
                      0.1,-2.5e-300,1e308,3.0])"},
      {"bools and containers", R"({"t":true,"f":false,"e":{},"l":[],"n":[[[]],{"x":[{}]}]})"},
      {"top-level array", R"(["a",1,true])"},
      {"top-level string", R"("only")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value original = FromJson(c.json);
    Json::Value parsed;
    ASSERT_TRUE(PropertyList::Parse(PropertyList::Write(original), parsed))
        << PropertyList::Write(original);
    EXPECT_EQ(parsed, original);
  }
}

// A control byte and a byte that cannot start UTF-8 cannot stand in XML 1.0 text. Each is written
// as the replacement character and reads back as it.
TEST(PropertyListTest, WritesCharactersXmlCannotHoldAsReplacement) {
  // The explicit length of 5 keeps the string to exactly those five bytes.
  Json::Value value(
      std::string("a\x01"
                  "b\xFF"
                  "c",
                  5));
  Json::Value parsed;
  ASSERT_TRUE(PropertyList::Parse(PropertyList::Write(value), parsed));
  EXPECT_EQ(parsed.asString(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
}

// NaN and negative infinity are written in lower case inside <real> and parse back as the same
// special doubles. A null comes back as an empty string.
TEST(PropertyListTest, WritesSpecialRealsAndNull) {
  Json::Value value(Json::arrayValue);
  value.append(std::nan(""));
  value.append(-HUGE_VAL);
  value.append(Json::Value());
  const std::string xml = PropertyList::Write(value);
  EXPECT_NE(xml.find("<real>nan</real>"), std::string::npos);
  EXPECT_NE(xml.find("<real>-infinity</real>"), std::string::npos);
  Json::Value parsed;
  ASSERT_TRUE(PropertyList::Parse(xml, parsed));
  EXPECT_TRUE(std::isnan(parsed[0].asDouble()));
  EXPECT_EQ(parsed[1].asDouble(), -HUGE_VAL);
  EXPECT_EQ(parsed[2], Json::Value(""));
}

// ParseFile reads a whole file into the parser. An empty file fails like empty text, and so do a
// missing path, a folder and the empty path.
TEST(PropertyListTest, ParsesFiles) {
  testing_support::TempRoot root;
  const std::string good = root.Under("good.plist");
  // The temporary stream is flushed and closed when the statement ends, so the file is complete
  // before ParseFile reads it.
  std::ofstream(good) << Plist("<dict><key>k</key><string>v</string></dict>");
  const std::string empty = root.Under("empty.plist");
  std::ofstream(empty).flush();

  Json::Value value;
  ASSERT_TRUE(PropertyList::ParseFile(good, value));
  EXPECT_EQ(value["k"].asString(), "v");
  EXPECT_FALSE(PropertyList::ParseFile(empty, value));
  EXPECT_FALSE(PropertyList::ParseFile(root.Under("missing.plist"), value));
  EXPECT_FALSE(PropertyList::ParseFile(root.path(), value));
  EXPECT_FALSE(PropertyList::ParseFile("", value));
}

}  // namespace
}  // namespace KIVOUtils
