/*
 * Exercises XMLParser with gtest: each test builds a parser from a text, a file or nothing, calls
 * its queries, node accessors, builders or writer, and checks both the answers and the exact log
 * lines a UtilityLogCapture collects. Most tests are table-driven, looping over Case rows under
 * SCOPED_TRACE so a failing row is named. The XMLParserTest fixture loads kCatalog in SetUp, so
 * its tests start from an initialized document, while the other tests make their own parser. Files
 * go under a TempRoot, and each row opens its own capture so it sees only its own calls' lines.
 */
#include "foundation/utils/XMLParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

using testing_support::CapturedLine;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::UtilityLogCapture;
using testing_support::WriteFile;
using Map = std::map<std::string, std::string>;

// Shared fixture text: two products (only p1 has a kind attribute), a note with mixed text and
// markup, and an empty element. The newlines and indentation between elements let
// BlankTextBetweenElementsIsNotKept show that such text is dropped.
constexpr char kCatalog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalog version=\"2\">\n"
    "  <product id=\"p1\" kind=\"app\"><name>Writer</name><size>10</size></product>\n"
    "  <product id=\"p2\"><name>Painter</name><size>20</size></product>\n"
    "  <note>Hello <b>bold</b> world</note>\n"
    "  <empty/>\n"
    "</catalog>\n";

// Keeps only the messages, in logged order, so a test can compare the exact sequence of lines
// while checking levels and components separately.
std::vector<std::string> Messages(const UtilityLogCapture& capture) {
  std::vector<std::string> messages;
  for (const CapturedLine& line : capture.Lines()) messages.push_back(line.message);
  return messages;
}

// ASSERT in SetUp stops the test when kCatalog fails to load, so no fixture test runs against an
// empty parser.
class XMLParserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(parser.initWithXMLString(kCatalog)); }
  XMLParser parser;
};

// On a parser that never loaded a document, each operation must give its failure answer and log
// "XML Not initialized" followed by its own line, all at DEBUG under the XMLParser component. The
// rootNode and xmlString rows log only their own line, and the write row logs nothing.
TEST(XMLParserNotInitialized, EveryOperationFailsWithItsLines) {
  struct Case {
    const char* name;
    std::function<bool(XMLParser&)> call;  // true when the answer is the failure answer
    std::vector<std::string> lines;
  };
  // The lines are compared word for word, so each row's text is written exactly as logged, for
  // example the attrsMap row expects the getMapFromNode line.
  const std::string n = "XML Not initialized";
  // These sentinels are captured by reference in the lambdas and checked after the loop, showing
  // that no failing call wrote to its output. count starts at 7 so the getNodeList row can prove
  // the failure sets it to 0.
  std::string text = "unchanged";
  std::vector<std::string> values;
  void* node = nullptr;
  int count = 7;
  const Case cases[] = {
      {"nodeExists",
       [](XMLParser& p) { return !p.nodeExistsXQuery("/a"); },
       {n, "Error in nodeExistsXQuery for query - /a"}},
      {"stringValue",
       [&](XMLParser& p) { return !p.stringValueForXQuery("/a", text); },
       {n, "Error in stringValueForXQuery for query - /a"}},
      {"stringValueList",
       [&](XMLParser& p) { return !p.stringValueListForXQuery("/a", values, &count); },
       {n, "Error in stringValueListForXQuery - /a"}},
      {"getNode",
       [](XMLParser& p) { return p.getNodeForXQuery("/a") == nullptr; },
       {n, "Error in getNodeForXQuery for query - /a"}},
      {"getNodeList",
       [&](XMLParser& p) { return p.getNodeListForXQuery("/a", &count) == nullptr && count == 0; },
       {n, "Error in getNodeListForXQuery for query - /a"}},
      {"nodeAtIndex",
       [](XMLParser& p) { return !p.getNodeAtIndexFromNodeList(nullptr, 0); },
       {n, "Error in getNodeAtIndexFromNodeList"}},
      {"nodeXMLString",
       [&](XMLParser& p) { return !p.getNodeXMLString(nullptr, text); },
       {n, "Error in getNodeXMLString"}},
      {"xmlStringOfNode",
       [&](XMLParser& p) { return !p.getXMLStringOfNode(nullptr, text); },
       {n, "Error invalid access in getNodeXMLStringOfNode"}},
      {"mapFromNode",
       [](XMLParser& p) { return p.getMapFromNode(nullptr).empty(); },
       {n, "Error in getMapFromNode"}},
      {"mapOfNode",
       [](XMLParser& p) { return p.getMapOfNode(nullptr).empty(); },
       {n, "Error in getMapOfNode"}},
      {"attrsMap",
       [](XMLParser& p) { return p.getAttrsMapOfNode(nullptr).empty(); },
       {n, "Error in getMapFromNode"}},
      {"rootNode", [&](XMLParser& p) { return !p.getRootNode(node); }, {"Error in getRootNode"}},
      {"xmlString", [&](XMLParser& p) { return !p.getXMLString(text); }, {"Error in getXMLString"}},
      {"write", [](XMLParser& p) { return !p.writeXMLToFilePathInUTF8("/tmp/x.xml", true); }, {}},
  };
  // A new capture and a new parser for every row, so one row's lines and state cannot leak into
  // the next row's checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    XMLParser parser;
    EXPECT_TRUE(c.call(parser));
    EXPECT_EQ(Messages(capture), c.lines);
    for (const CapturedLine& line : capture.Lines()) {
      EXPECT_EQ(line.level, kivo::DEBUG);
      EXPECT_EQ(line.component, "XMLParser");
    }
  }
  // After all rows, the output arguments still hold their starting values.
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(node, nullptr);
}

// Each malformed text is refused, leaves the parser uninitialized, and then the same object
// accepts a good text. This shows that a failed init keeps nothing behind.
TEST(XMLParserInit, MalformedTextIsRefusedAndParserStaysUsable) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Ten entities, each expanding to ten copies of the one before it. Since a is 10 characters, b
  // is 100, and so on, until j would be 10^10 characters if it were expanded.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
      "<!ENTITY j \"&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;\">]><z>&j;</z>";
  // Rows built with std::string and an explicit length (binary, embedded NUL) keep every byte. A
  // plain literal would end at the first NUL, and the row would test a different text.
  const Case cases[] = {
      {"empty", ""},
      {"blank", "   \n"},
      {"unclosed tag", "<a><b></a>"},
      {"unclosed root", "<a>"},
      {"garbage", "hello world"},
      {"binary", std::string("\x01\x02\xff\xfe", 4)},
      {"two roots", "<a/><b/>"},
      {"bad attribute", "<a x=1/>"},
      {"undeclared entity", "<a>&nope;</a>"},
      {"embedded NUL", std::string("<a>x\0y</a>", 10)},
      {"invalid UTF-8", "<a>\xc3\x28</a>"},
      {"entity bomb", bomb},
      {"one entity referenced over and over", "<!DOCTYPE z [<!ENTITY a \"" +
                                                  std::string(10000, 'a') + "\">]><z>" +
                                                  [] {
                                                    // Builds 1000 references to the 10,000-character
                                                    // entity, 10,000,000 characters in all if expanded.
                                                    std::string references;
                                                    for (int i = 0; i < 1000; ++i)
                                                      references += "&a;";
                                                    return references;
                                                  }() +
                                                  "</z>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLString(c.text));
    EXPECT_FALSE(parser.isInitialized());
    // Only the prefix of the error line is checked, because the description after it varies from
    // row to row.
    EXPECT_TRUE(capture.Has(kivo::DEBUG, "Error in initWithXMLString, error description - "));
    // Re-initializing the same object, and querying it, proves the refused text left no document
    // behind.
    ASSERT_TRUE(parser.initWithXMLString("<ok>1</ok>"));
    std::string value;
    EXPECT_TRUE(parser.stringValueForXQuery("/ok", value));
    EXPECT_EQ(value, "1");
  }
}

// The description after the fixed prefix is the underlying parser's own message with its line
// number, and a refused text produces exactly one log line.
TEST(XMLParserInit, ErrorDescriptionComesFromTheParser) {
  UtilityLogCapture capture;
  XMLParser parser;
  EXPECT_FALSE(parser.initWithXMLString("<a><b></a>"));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].message,
            "Error in initWithXMLString, error description - Line 1: Opening and ending tag "
            "mismatch: b line 1 and a");
}

// A document declaring an entity is refused whole, before any entity could
// be read: nothing of it is kept, and the file never shows.
TEST(XMLParserInit, ExternalEntitiesAreNeverRead) {
  TempRoot root;
  const std::string secret = root.Under("secret.txt");
  WriteFile(secret, "TOP-SECRET");
  UtilityLogCapture capture;
  XMLParser parser;
  // The entity is used twice, once in the root and once in a nested element, so any reading of the
  // file anywhere in the document would leave a trace.
  const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" +
                           secret + "\">]><a>&x;<b>&x;</b></a>";
  EXPECT_FALSE(parser.initWithXMLString(text));
  std::string value;
  // The query fails because the refused document was not kept.
  EXPECT_FALSE(parser.stringValueForXQuery("/a", value));
  EXPECT_TRUE(capture.HasAtAnyLevel("Document type declaration declares an entity"));
  // The secret's contents appear in no captured line at any level.
  EXPECT_FALSE(capture.HasAtAnyLevel("TOP-SECRET"));
}

// A DOCTYPE carrying only public and system identifiers, with no entity declarations, is accepted
// from a file. The predefined &lt; and &gt; still resolve, so the value reads back as "<v>".
TEST(XMLParserInit, DocumentTypeWithoutEntitiesIsRead) {
  TempRoot root;
  const std::string path = root.Under("Info.plist");
  WriteFile(path,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
            "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict><key>k</key><string>&lt;v&gt;</string></dict></plist>\n");
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLPath(path));
  std::string value;
  EXPECT_TRUE(parser.stringValueForXQuery("/plist/dict/string", value));
  EXPECT_EQ(value, "<v>");
}

// Once a document is loaded, both init forms are refused with a WARN and the first document stays
// in place.
TEST(XMLParserInit, SecondInitIsRefusedWithWarn) {
  UtilityLogCapture capture;
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a/>"));
  EXPECT_FALSE(parser.initWithXMLString("<b/>"));
  EXPECT_FALSE(parser.initWithXMLPath("/nonexistent.xml"));
  // Both lines must be present, one from each refused init. Their texts differ, so each one is
  // matched exactly as logged.
  EXPECT_TRUE(capture.Has(
      kivo::WARN, "Error Description : XML is already initialized, tring to initilize again."));
  EXPECT_TRUE(capture.Has(
      kivo::WARN, "Error Description : XML is already initialized, trying to initilize again."));
  EXPECT_TRUE(parser.nodeExistsXQuery("/a"));
}

// Covers init from a file: a missing file, malformed content, a declared non-UTF-8 encoding, and a
// folder given as the path.
TEST(XMLParserInit, FromPath) {
  TempRoot root;
  const std::string good = root.Under("good.xml");
  const std::string bad = root.Under("bad.xml");
  const std::string latin1 = root.Under("latin1.xml");
  const std::string missing = root.Under("missing.xml");
  WriteFile(good, kCatalog);
  WriteFile(bad, "<a>");
  WriteFile(latin1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>");

  {
    UtilityLogCapture capture;
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLPath(missing));
    EXPECT_FALSE(parser.isInitialized());
    const auto lines = capture.Lines();
    // A missing file gives two WARN lines: the path, then a description that carries the system's
    // error text.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, kivo::WARN);
    EXPECT_EQ(lines[0].message,
              "ERROR invalid xml file path. Could not read data from path " + missing);
    EXPECT_EQ(lines[1].level, kivo::WARN);
    // Using rfind with a start position of 0 tests "starts with", since it can only match at the
    // beginning.
    EXPECT_EQ(lines[1].message.rfind("Error Description ", 0), 0u);
    EXPECT_NE(lines[1].message.find("No such file or directory"), std::string::npos);
  }
  {
    UtilityLogCapture capture;
    XMLParser parser;
    // Malformed content logs the path line and then a description, after which the same parser
    // still accepts the good file.
    EXPECT_FALSE(parser.initWithXMLPath(bad));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Error in initWithXMLPath " + bad);
    EXPECT_EQ(lines[1].message.rfind("Error Description ", 0), 0u);
    EXPECT_TRUE(parser.initWithXMLPath(good));
    EXPECT_TRUE(parser.nodeExistsXQuery("/catalog/product"));
  }
  {
    XMLParser parser;
    // The file declares ISO-8859-1, and the value comes back re-encoded in UTF-8.
    ASSERT_TRUE(parser.initWithXMLPath(latin1));
    std::string value;
    EXPECT_TRUE(parser.stringValueForXQuery("/a", value));
    EXPECT_EQ(value, "caf\xc3\xa9");
  }
  XMLParser folder;
  // A folder path is refused.
  EXPECT_FALSE(folder.initWithXMLPath(root.path()));
}

// The root's first non-comment child is the first product element, not the newline and spaces in
// front of it, because whitespace-only text between elements is not kept.
TEST_F(XMLParserTest, BlankTextBetweenElementsIsNotKept) {
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::string xml;
  ASSERT_TRUE(parser.getNodeXMLString(root, xml));
  EXPECT_EQ(xml.rfind("<product id=\"p1\"", 0), 0u);
}

// For every matching query, the five query methods agree with each other: the single value equals
// the list's first entry, the count equals the list's size, and index 0 of the node list is the
// same handle getNodeForXQuery returns. None of them logs anything.
TEST_F(XMLParserTest, QueriesThatMatch) {
  struct Case {
    const char* query;
    std::vector<std::string> values;
  };
  // String values concatenate all descendant text. //note gives "Hello bold world" while its
  // text() nodes are the two pieces around <b>. product[1] gives "Writer10". An empty element
  // still matches, with "". The relative "catalog/product[1]" works because queries run against
  // the whole document.
  const Case cases[] = {
      {"/catalog/product/name", {"Writer", "Painter"}},
      {"//product/@id", {"p1", "p2"}},
      {"/catalog/@version", {"2"}},
      {"//product[@id='p2']/size", {"20"}},
      {"//note", {"Hello bold world"}},
      {"//note/text()", {"Hello ", " world"}},
      {"/catalog/empty", {""}},
      {"catalog/product[1]", {"Writer10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    UtilityLogCapture capture;
    EXPECT_TRUE(parser.nodeExistsXQuery(c.query));
    std::string first;
    EXPECT_TRUE(parser.stringValueForXQuery(c.query, first));
    EXPECT_EQ(first, c.values.front());
    // The list starts with "kept" so the call must append rather than replace, and that entry is
    // erased before comparing.
    std::vector<std::string> values{"kept"};
    int count = -1;
    EXPECT_TRUE(parser.stringValueListForXQuery(c.query, values, &count));
    EXPECT_EQ(count, static_cast<int>(c.values.size()));
    values.erase(values.begin());
    EXPECT_EQ(values, c.values);
    EXPECT_NE(parser.getNodeForXQuery(c.query), nullptr);
    void* list = parser.getNodeListForXQuery(c.query, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, static_cast<int>(c.values.size()));
    // Two separate queries return equal pointers for the same node, so handles can be compared to
    // identify nodes.
    EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, 0), parser.getNodeForXQuery(c.query));
    EXPECT_TRUE(capture.Lines().empty());
  }
}

// No match and a malformed query look the same to nodeExists, stringValue and getNode, which all
// log the same DEBUG line. Only stringValueList tells them apart (true for no match, false plus a
// WARN for an error), and getNodeList logs its "err(" line only for an error.
TEST_F(XMLParserTest, NoMatchAndQueryErrorAnswers) {
  struct Case {
    const char* name;
    std::string query;
    bool queryError;
  };
  // count() and string() are valid XPath expressions, but they yield a number or a string rather
  // than nodes, so they are treated as query errors.
  const Case cases[] = {
      {"no match", "//missing", false},
      {"unknown attribute", "//product/@nope", false},
      {"unclosed predicate", "//product[", true},
      {"bad axis", "/catalog/bogus::x", true},
      {"unknown function", "/nope()", true},
      {"number result", "count(//product)", true},
      {"string result", "string(//name)", true},
      {"embedded NUL", std::string("//name\0x", 8), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // q ends at the first NUL, so for the embedded-NUL row the expected lines name only "//name".
    const char* q = c.query.c_str();
    UtilityLogCapture capture;

    EXPECT_FALSE(parser.nodeExistsXQuery(c.query));
    EXPECT_TRUE(capture.Has(kivo::DEBUG,
                            std::string("Node count < 0 in nodeExistsXQuery for query - ") + q));

    std::string value = "unchanged";
    EXPECT_FALSE(parser.stringValueForXQuery(c.query, value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(capture.Has(
        kivo::DEBUG, std::string("Node count < 0 in stringValueForXQuery for query - ") + q));

    EXPECT_EQ(parser.getNodeForXQuery(c.query), nullptr);
    EXPECT_TRUE(capture.Has(kivo::DEBUG,
                            std::string("Node count < 0 in getNodeForXQuery for query - ") + q));

    std::vector<std::string> values{"kept"};
    // count starts at 5 so each call must visibly reset it to 0, for a query error as well as for
    // no match.
    int count = 5;
    EXPECT_EQ(parser.stringValueListForXQuery(c.query, values, &count), !c.queryError);
    EXPECT_EQ(values, std::vector<std::string>{"kept"});
    EXPECT_EQ(count, 0);
    EXPECT_EQ(
        capture.Has(kivo::WARN, std::string("Node count < 0 in getNodeForXQuery for query - ") + q +
                                    ". or got error "),
        c.queryError);

    count = 5;
    EXPECT_EQ(parser.getNodeListForXQuery(c.query, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(capture.Has(kivo::DEBUG,
                          std::string("Node Not found in getNodeListForXQuery for query - ") + q +
                              " - err( "),
              c.queryError);
  }
}

// A value bound as a variable is compared as a whole, whatever it holds; the
// same value pasted into the query text would end the literal and add a
// union or a condition of its own.
TEST(XMLParserQueryVariables, ValuesAreComparedNeverParsed) {
  XMLParser parser;
  // The second and third attributes hold the very texts the rows bind. The third uses &apos; and
  // &quot; so one attribute holds both quote kinds.
  ASSERT_TRUE(
      parser.initWithXMLString("<r><p v=\"1.0\">one</p><p v=\"x'] | //p[@v='1.0\">union</p>"
                               "<p v='both &apos; and &quot; ]|'>both</p></r>"));
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> matches;
  };
  const Case cases[] = {
      {"plain", "1.0", {"one"}},
      {"quote, bracket and union", "x'] | //p[@v='1.0", {"union"}},
      {"both quote kinds", "both ' and \" ]|", {"both"}},
      {"a condition that is always true", "' or '1'='1", {}},
      {"double-quoted condition", "\" or \"1\"=\"1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XMLParser::QueryVariables variables{{"v", c.value}};
    std::vector<std::string> values;
    int count = -1;
    EXPECT_TRUE(parser.stringValueListForXQuery("/r/p[@v=$v]", variables, values, &count));
    EXPECT_EQ(values, c.matches);
    EXPECT_EQ(count, static_cast<int>(c.matches.size()));
    EXPECT_EQ(parser.nodeExistsXQuery("/r/p[@v=$v]", variables), !c.matches.empty());
  }
  std::vector<std::string> values;
  UtilityLogCapture capture;
  // A query naming a variable the map does not bind fails, and nothing is appended.
  EXPECT_FALSE(parser.stringValueListForXQuery("/r/p[@v=$unbound]", {{"v", "1.0"}}, values));
  // The explicit length 5 keeps the NUL inside the bound value.
  EXPECT_FALSE(parser.nodeExistsXQuery("/r/p[@v=$v]", {{"v", std::string("1.0\0x", 5)}}));
  EXPECT_TRUE(values.empty());
}

// The underlying error description is appended to each line: after "or got error " for the list
// call, and inside "err( ... )" for the node-list call.
TEST_F(XMLParserTest, QueryErrorLinesCarryTheDescription) {
  UtilityLogCapture capture;
  std::vector<std::string> values;
  EXPECT_FALSE(parser.stringValueListForXQuery("//product[", values, nullptr));
  // getNodeListForXQuery returns a null pointer here, which EXPECT_FALSE reads as false.
  EXPECT_FALSE(parser.getNodeListForXQuery("count(//a)", nullptr));
  EXPECT_EQ(Messages(capture),
            (std::vector<std::string>{
                "Node count < 0 in getNodeForXQuery for query - //product[. or got error "
                "Invalid expression",
                "Node Not found in getNodeListForXQuery for query - count(//a) - err( Query "
                "result is not a node set )"}));
}

// Two identical calls leave four entries. A later call with no match sets count to 0 but keeps
// what is already in the vector.
TEST_F(XMLParserTest, StringValueListAppendsOnEveryCall) {
  std::vector<std::string> values;
  EXPECT_TRUE(parser.stringValueListForXQuery("//name", values, nullptr));
  EXPECT_TRUE(parser.stringValueListForXQuery("//name", values, nullptr));
  EXPECT_EQ(values, (std::vector<std::string>{"Writer", "Painter", "Writer", "Painter"}));
  int count = 3;
  EXPECT_TRUE(parser.stringValueListForXQuery("//missing", values, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(values.size(), 4u);
}

TEST_F(XMLParserTest, NodeListIndexes) {
  int count = 0;
  void* list = parser.getNodeListForXQuery("//product", &count);
  ASSERT_EQ(count, 2);
  // Index 1 is the second product, and getMapOfNode maps its name to its concatenated text,
  // "Painter20".
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeAtIndexFromNodeList(list, 1)),
            (Map{{"product", "Painter20"}}));
  struct Case {
    int index;
    std::string line;
  };
  // Valid indexes run from 0 to count - 1, so -1 and 2 are both refused. The expected lines end
  // with a space because they are matched exactly as logged.
  const Case cases[] = {
      {-1, "Error in getNodeAtIndexFromNodeList, invalid index - -1 "},
      {2, "Error in getNodeAtIndexFromNodeList, invalid index - 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    UtilityLogCapture capture;
    EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, c.index), nullptr);
    EXPECT_EQ(Messages(capture), std::vector<std::string>{c.line});
  }
  UtilityLogCapture capture;
  // A null list has its own line and also yields null.
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  EXPECT_EQ(Messages(capture),
            std::vector<std::string>{"Error in getNodeAtIndexFromNodeList, node list is null"});
}

// getNodeXMLString skips the leading comment and returns the first element child with its entities
// kept escaped. getXMLStringOfNode prints the whole node compactly, comments included. For an
// attribute node it prints the name="value" form.
TEST(XMLParserNodeText, FirstNonCommentChildAndWholeNode) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<r><mixed><!-- note --><item a=\"1\">x &amp; y</item><tail/></mixed>"
      "<leaf/><comments><!--a--><!--b--></comments></r>"));
  std::string xml;
  ASSERT_TRUE(parser.getNodeXMLString(parser.getNodeForXQuery("//mixed"), xml));
  EXPECT_EQ(xml, "<item a=\"1\">x &amp; y</item>");
  ASSERT_TRUE(parser.getXMLStringOfNode(parser.getNodeForXQuery("//mixed"), xml));
  EXPECT_EQ(xml, "<mixed><!-- note --><item a=\"1\">x &amp; y</item><tail/></mixed>");
  ASSERT_TRUE(parser.getXMLStringOfNode(parser.getNodeForXQuery("//item/@a"), xml));
  EXPECT_EQ(xml, "a=\"1\"");

  struct Case {
    const char* name;
    void* node;
    std::vector<std::string> lines;
  };
  // A node with no children and an attribute node both log "current node is null". An element
  // whose only children are comments fails without any line.
  const Case cases[] = {
      {"null", nullptr, {"Error in getNodeXMLString, node is null"}},
      {"no children",
       parser.getNodeForXQuery("//leaf"),
       {"Error in getNodeXMLString, current node is null"}},
      {"attribute",
       parser.getNodeForXQuery("//item/@a"),
       {"Error in getNodeXMLString, current node is null"}},
      {"only comments", parser.getNodeForXQuery("//comments"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    // The output is reset before each row, so the check after the call shows that failure leaves
    // it unchanged.
    xml = "unchanged";
    EXPECT_FALSE(parser.getNodeXMLString(c.node, xml));
    EXPECT_EQ(xml, "unchanged");
    EXPECT_EQ(Messages(capture), c.lines);
  }
  UtilityLogCapture capture;
  EXPECT_FALSE(parser.getXMLStringOfNode(nullptr, xml));
  EXPECT_EQ(Messages(capture), std::vector<std::string>{"Error in getNodeXMLString, node is null"});
}

// getMapFromNode keeps the first of the repeated "a" children. Prefixed names keep their prefix as
// written. getMapOfNode on an element uses its concatenated text, and on an attribute it gives the
// attribute's name and value.
TEST(XMLParserMaps, FromNodeOfNodeAndAttributes) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<r xmlns:q=\"urn:q\"><p k=\"1\" q:j=\"2\"><a>first</a><b>bee</b><a>second</a>"
      "<q:c>sea</q:c></p><t>text</t></r>"));
  void* p = parser.getNodeForXQuery("/r/p");
  EXPECT_EQ(parser.getMapFromNode(p), (Map{{"a", "first"}, {"b", "bee"}, {"q:c", "sea"}}));
  EXPECT_EQ(parser.getAttrsMapOfNode(p), (Map{{"k", "1"}, {"q:j", "2"}}));
  EXPECT_EQ(parser.getMapOfNode(p), (Map{{"p", "firstbeesecondsea"}}));
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeForXQuery("/r/p/@k")), (Map{{"k", "1"}}));

  UtilityLogCapture capture;
  // A text node gives empty maps, and so does an element whose only child is text, all without
  // logging. Null nodes then log one line from each of the three calls.
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/r/t/text()")).empty());
  EXPECT_TRUE(parser.getAttrsMapOfNode(parser.getNodeForXQuery("/r/t/text()")).empty());
  EXPECT_TRUE(parser.getMapFromNode(parser.getNodeForXQuery("/r/t")).empty());
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
  EXPECT_TRUE(parser.getMapOfNode(nullptr).empty());
  EXPECT_TRUE(parser.getAttrsMapOfNode(nullptr).empty());
  EXPECT_EQ(Messages(capture), std::vector<std::string>(3, "getMapFromNode ... node is null"));
}

TEST(XMLParserBuild, DocumentFromOneElement) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<CommandLineArguments/>"));
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_NE(root, nullptr);
  void* child = nullptr;
  // The value's < and & become &lt; and &amp; on output, while its double quotes stay as they are
  // in element text.
  EXPECT_TRUE(parser.addChildToNode("a", "1 < 2 & \"q\"", root));
  EXPECT_TRUE(parser.addChildToNode("b", "caf\xc3\xa9", root, child));
  EXPECT_TRUE(parser.addChildToNode("c", "", root));
  EXPECT_TRUE(parser.addAttributeToNode(child, "lang", "fr"));
  // Setting "lang" a second time replaces the first value, so only lang="en" is printed.
  EXPECT_TRUE(parser.addAttributeToNode(child, "lang", "en"));
  std::string xml;
  ASSERT_TRUE(parser.getXMLString(xml));
  // The empty value gives a self-closing <c/>, and pretty-printing indents each child by two
  // spaces.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<CommandLineArguments>\n"
            "  <a>1 &lt; 2 &amp; \"q\"</a>\n"
            "  <b lang=\"en\">caf\xc3\xa9</b>\n"
            "  <c/>\n"
            "</CommandLineArguments>\n");

  // Reading the written text back yields the original unescaped value, so escaping round-trips.
  XMLParser reread;
  ASSERT_TRUE(reread.initWithXMLString(xml));
  std::string value;
  EXPECT_TRUE(reread.stringValueForXQuery("/CommandLineArguments/a", value));
  EXPECT_EQ(value, "1 < 2 & \"q\"");
  EXPECT_TRUE(reread.stringValueForXQuery("//b/@lang", value));
  EXPECT_EQ(value, "en");
}

// Moving the root element under a detached element leaves the document with no root element.
// getRootNode still succeeds and writes null into the handle, which starts as b to show that it is
// overwritten.
TEST(XMLParserBuild, RootIsNullForADocumentWithoutOne) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a><b/></a>"));
  void* b = parser.getNodeForXQuery("/a/b");
  void* a = parser.getNodeForXQuery("/a");
  void* holder = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("holder", "", holder));
  ASSERT_TRUE(parser.addChildToNode(a, holder));
  void* root = b;
  EXPECT_TRUE(parser.getRootNode(root));
  EXPECT_EQ(root, nullptr);
  std::string xml;
  ASSERT_TRUE(parser.getXMLStringOfNode(holder, xml));
  EXPECT_EQ(xml, "<holder><a><b/></a></holder>");
}

// Elements created before init survive the init, and a document node can be moved under one of
// them. kept is never attached and stays with the parser until the parser is destroyed.
TEST(XMLParserBuild, CreatedElementsWorkWithoutADocument) {
  XMLParser parser;
  void* early = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("early", "e", early));
  void* kept = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("kept", "never attached", kept));
  ASSERT_TRUE(parser.initWithXMLString("<r><x>1</x></r>"));
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  // A document node moved under an element made before the document.
  EXPECT_TRUE(parser.addChildToNode(parser.getNodeForXQuery("/r/x"), early));
  EXPECT_TRUE(parser.addChildToNode(early, root));
  std::string xml;
  ASSERT_TRUE(parser.getXMLStringOfNode(root, xml));
  // early's own text "e" comes first and the moved x follows it, and the query below finds x at
  // its new place.
  EXPECT_EQ(xml, "<r><early>e<x>1</x></early></r>");
  std::string value;
  EXPECT_TRUE(parser.stringValueForXQuery("/r/early/x", value));
  EXPECT_EQ(value, "1");
}

// Each bad name or value makes three calls fail: create with a null result, addChildToNode through
// create, and addAttributeToNode. Each row logs exactly these three lines, matched as logged.
TEST(XMLParserBuild, RefusedNamesValuesAndParents) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r a=\"1\">t</r>"));
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  void* attribute = parser.getNodeForXQuery("/r/@a");
  void* text = parser.getNodeForXQuery("/r/text()");
  struct Case {
    const char* name;
    std::string element;
    std::string value;
  };
  const Case cases[] = {
      {"empty name", "", "v"},
      {"blank in name", "a b", "v"},
      {"digit first", "1a", "v"},
      {"markup in name", "a<b", "v"},
      {"NUL in name", std::string("a\0b", 3), "v"},
      {"NUL in value", "a", std::string("x\0y", 3)},
      {"control character", "a", "x\x01y"},
      {"invalid UTF-8", "a", "\xc3\x28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    void* node = nullptr;
    EXPECT_FALSE(parser.createNodeWithNameAndValue(c.element, c.value, node));
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(parser.addChildToNode(c.element, c.value, root));
    EXPECT_FALSE(parser.addAttributeToNode(root, c.element, c.value));
    EXPECT_EQ(Messages(capture),
              (std::vector<std::string>{"Error in createNodeWithNameAndValue, XML Not initialized.",
                                        "createNodeWithNameAndValue fails inside addChildToNode!",
                                        "Error in addAttributeToNode, can not add attribute " +
                                            std::string(c.element.c_str())}));
  }
  UtilityLogCapture capture;
  // Bad parents and children, in order: a null parent, an attribute parent, a null child, a null
  // parent for a move, an attribute moved under an element, and a text node used as a parent.
  EXPECT_FALSE(parser.addChildToNode("a", "1", nullptr));
  EXPECT_FALSE(parser.addChildToNode("a", "1", attribute));
  EXPECT_FALSE(parser.addChildToNode(nullptr, root));
  EXPECT_FALSE(parser.addChildToNode(root, nullptr));
  EXPECT_FALSE(parser.addChildToNode(attribute, root));
  EXPECT_FALSE(parser.addChildToNode(root, text));
  EXPECT_FALSE(parser.addAttributeToNode(nullptr, "a", "1"));
  EXPECT_FALSE(parser.addAttributeToNode(text, "a", "1"));
  EXPECT_EQ(Messages(capture), (std::vector<std::string>{
                                   "Error in createNodeWithNameAndValue, node is null!",
                                   "Error in createNodeWithNameAndValue, node is not an element!",
                                   "Error in addChildToNode, newNode or node is null!",
                                   "Error in addChildToNode, newNode or node is null!",
                                   "Error in addChildToNode, newNode can not be a child of node!",
                                   "Error in addChildToNode, newNode can not be a child of node!",
                                   "Error in addAttributeToNode, node is null!",
                                   "Error in addAttributeToNode, can not add attribute a"}));
  std::string xml;
  // After all the refused calls, the document is exactly as it was loaded.
  ASSERT_TRUE(parser.getXMLStringOfNode(root, xml));
  EXPECT_EQ(xml, "<r a=\"1\">t</r>");
}

TEST(XMLParserBuild, MovingNodesKeepsEveryHandleValid) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><a><deep/></a><b>x</b><c>y</c></r>"));
  void* a = parser.getNodeForXQuery("/r/a");
  void* deep = parser.getNodeForXQuery("//deep");
  void* b = parser.getNodeForXQuery("/r/b");
  void* textOfC = parser.getNodeForXQuery("/r/c/text()");
  // Moving a into itself or into its own descendant is refused.
  EXPECT_FALSE(parser.addChildToNode(a, a));
  EXPECT_FALSE(parser.addChildToNode(a, deep));
  // Text beside text: the moved node must stay a node of its own.
  EXPECT_TRUE(parser.addChildToNode(textOfC, b));
  EXPECT_TRUE(parser.addChildToNode(b, deep));
  EXPECT_EQ(parser.getMapOfNode(textOfC), Map{});
  std::string xml;
  ASSERT_TRUE(parser.getXMLStringOfNode(textOfC, xml));
  EXPECT_EQ(xml, "y");
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.getXMLStringOfNode(root, xml));
  // c is left empty and prints as <c/>, while b now sits under deep.
  EXPECT_EQ(xml, "<r><a><deep><b>xy</b></deep></a><c/></r>");
  int count = 0;
  parser.getNodeListForXQuery("/r/a/deep/b/text()", &count);
  EXPECT_EQ(count, 2);
}

// Writing replaces the existing file, and the folder holds exactly one entry afterwards, so no
// temporary file is left beside it.
TEST_F(XMLParserTest, WriteAndReadBack) {
  TempRoot root;
  const std::string path = root.Under("out/catalog.xml");
  std::filesystem::create_directories(root.Under("out"));
  WriteFile(path, "old content");
  ASSERT_TRUE(parser.writeXMLToFilePathInUTF8(path, false));
  std::string expected;
  ASSERT_TRUE(parser.getXMLString(expected));
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Under("out")),
                          std::filesystem::directory_iterator()),
            1);
  XMLParser reread;
  ASSERT_TRUE(reread.initWithXMLPath(path));
  std::vector<std::string> names;
  EXPECT_TRUE(reread.stringValueListForXQuery("//name", names, nullptr));
  EXPECT_EQ(names, (std::vector<std::string>{"Writer", "Painter"}));

  // Writing fails for an empty path, for a parent folder that does not exist, and for a path that
  // is a folder.
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8("", true));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(root.Under("missing/x.xml"), true));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(root.Under("out"), true));
}

// A folder reached through a link is written to when nobody but root or this
// process's user could have put the link, as a build tree below its user's
// own linked checkout; where others may change the folder holding the link,
// nothing is written. A link at the path itself is replaced, never followed.
TEST_F(XMLParserTest, WriteChecksSymbolicLinks) {
  struct Case {
    const char* name;
    // With 0777, writing is refused even when the link check is skipped. The sticky 01777 folder
    // is accepted.
    mode_t placeMode;  // of the folder holding the linked folder, ours
    bool skipLinkCheck;
    bool written;
  };
  const Case cases[] = {
      {"a folder only we may change", 0755, false, true},
      {"the same without the link check", 0755, true, true},
      {"a folder open to all", 0777, false, false},
      {"the same without the link check", 0777, true, false},
      {"a folder its group may change", 0775, false, false},
      // As a checkout linked from the shared temporary folder.
      {"our sticky folder open to all", 01777, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string real = root.Under("real");
    std::filesystem::create_directories(real);
    const std::string place = root.Under("place");
    std::filesystem::create_directories(place);
    std::filesystem::create_directory_symlink(real, place + "/linked");
    // The mode is applied after the link is made, so it governs the folder holding the link.
    // ASSERT stops the row if chmod fails.
    ASSERT_EQ(chmod(place.c_str(), c.placeMode), 0);
    EXPECT_EQ(parser.writeXMLToFilePathInUTF8(place + "/linked/file.xml", c.skipLinkCheck),
              c.written);
    EXPECT_EQ(std::filesystem::exists(real + "/file.xml"), c.written);
  }

  TempRoot root;
  const std::string target = root.Under("target.xml");
  WriteFile(target, "target");
  std::filesystem::create_symlink(target, root.Under("link.xml"));
  // The link at the path is replaced by a regular file holding the document, and the file it
  // pointed to keeps its old content.
  ASSERT_TRUE(parser.writeXMLToFilePathInUTF8(root.Under("link.xml"), false));
  EXPECT_FALSE(std::filesystem::is_symlink(root.Under("link.xml")));
  EXPECT_EQ(ReadFile(target), "target");
  EXPECT_NE(ReadFile(root.Under("link.xml")).find("<catalog"), std::string::npos);
}

// This static helper needs no parser. Children are emitted in the order given ("b" before "a"),
// and an empty text gives a self-closing element.
TEST(XMLParserElementWithChildren, CompactElementOrNothing) {
  struct Case {
    const char* name;
    std::string root;
    std::vector<std::pair<std::string, std::string>> children;
    bool built;
    std::string xml;
  };
  const Case cases[] = {
      {"children in order, texts escaped",
       "msg",
       {{"b", "1 < 2 & 3"}, {"a", ""}},
       true,
       "<msg><b>1 &lt; 2 &amp; 3</b><a/></msg>"},
      {"no children", "pwaArgs", {}, true, "<pwaArgs/>"},
      {"a child name that is not XML", "msg", {{"a b", "x"}}, false, ""},
      {"a root name that is not XML", "<x", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml;
    EXPECT_EQ(XMLParser::ElementWithChildren(c.root, c.children, xml), c.built);
    // For a refused name the output is not compared; only the false result is checked.
    if (c.built) {
      EXPECT_EQ(xml, c.xml);
    }
  }
}

}  // namespace
}  // namespace KIVOUtils
