/*
 * Checks CommandLineParser with table-driven cases: each argument form parsed after an executable
 * path, the handling of argc and argv themselves, repeated and case-differing keys, the set and
 * lookup calls, and the XML text. Argv gives the parser real mutable char* entries.
 * UtilityLogCapture records every log line, so the tests can compare error messages and the exact
 * INFO/DEBUG sequence. The XML checks parse the output back with XMLParser and count or read the
 * root's children.
 */
#include "foundation/utils/CommandLineParser.h"

#include <gtest/gtest.h>

#include "foundation/utils/XMLParser.h"
#include "foundation/utils/testing/UtilityLogCapture.h"

namespace KIVOUtils {
namespace {

using testing_support::UtilityLogCapture;

// Owns the argument texts and hands them out as a mutable argv.
class Argv {
 public:
  // The pointers are taken from texts_ after it is moved in, and texts_ never grows again, so they
  // stay valid as long as this Argv lives. pointers_ ends with a null entry, as a real argv does,
  // while argc() counts only the texts.
  explicit Argv(std::vector<std::string> arguments) : texts_(std::move(arguments)) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  // Callers may pass a count other than argc() with this array, as ArgumentCounts does with 0 and
  // -1.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Keeps only ERROR messages, in order, so a case's expected errors compare as one vector; an empty
// vector means the argument produced no error.
std::vector<std::string> ErrorLines(const UtilityLogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.Lines())
    if (line.level == kivo::ERROR) lines.push_back(line.message);
  return lines;
}

TEST(CommandLineParser, ParsesEachArgumentForm) {
  const std::string noEquals = "The argument does not contain any \"=\"";
  const std::string noDashes =
      "The \"--\" is not there for the argument. Every argument should have \"--\"";
  struct Case {
    const char* name;
    std::string argument;
    std::map<std::string, std::string> stored;
    std::vector<std::string> errors;
  };
  // Each case gives the argument, the pairs it must store and the exact error lines. "" fails on
  // the missing "=" before the "--" check is reached, and the "-psn" forms give neither an error
  // nor a pair.
  const Case cases[] = {
      {"plain", "--locale=en_US", {{"locale", "en_US"}}, {}},
      {"equals in value", "--a=b=c", {{"a", "b=c"}}, {}},
      {"process serial number", "-psn_0_12345", {}, {}},
      {"bare psn", "-psn", {}, {}},
      {"no dashes", "locale=en_US", {}, {noDashes}},
      {"one dash", "-locale=en_US", {}, {noDashes}},
      {"no equals", "--locale", {}, {noEquals}},
      {"empty argument", "", {}, {noEquals}},
      {"empty value", "--locale=", {}, {"The argument key or value is empty for --locale="}},
      {"empty key", "--=x", {}, {"The argument key or value is empty for --=x"}},
      {"dashes only", "--=", {}, {"The argument key or value is empty for --="}},
      {"dash inside key", "--log-level=3", {{"log-level", "3"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    CommandLineParser parser;
    // The parser skips argv[0], so only c.argument is parsed.
    Argv args({"/Applications/Install.app/Contents/MacOS/Install", c.argument});
    EXPECT_TRUE(parser.parseCommandLineArguments(args.argc(), args.argv()));
    EXPECT_EQ(ErrorLines(capture), c.errors);
    // The DEBUG line is logged before any check, so rejected and "-psn" arguments appear in it
    // too.
    EXPECT_TRUE(capture.Has(kivo::DEBUG, "Argument specified is " + c.argument));
    for (const auto& [key, value] : c.stored) {
      std::string stored;
      EXPECT_TRUE(parser.getValueForArgument(key, stored));
      EXPECT_EQ(stored, value);
    }
    std::string xml;
    EXPECT_TRUE(parser.getArgumentsXML(xml));
    XMLParser document;
    ASSERT_TRUE(document.initWithXMLString(xml));
    // Starts at -1 so that a query which never writes the count fails the comparison, even for
    // cases that store no pairs.
    int count = -1;
    document.getNodeListForXQuery("/CommandLineArguments/*", &count);
    // Only well-formed arguments become children, so the child count equals the number of stored
    // pairs.
    EXPECT_EQ(count, static_cast<int>(c.stored.size()));
  }
}

TEST(CommandLineParser, LogsTheCountAndSkipsTheExecutable) {
  UtilityLogCapture capture;
  CommandLineParser parser;
  // No executable path here: "--first=1" sits in argv[0] and is skipped, so only "--second=2" is
  // stored.
  Argv args({"--first=1", "--second=2"});
  EXPECT_TRUE(parser.parseCommandLineArguments(args.argc(), args.argv()));
  EXPECT_FALSE(parser.hasArgument("first"));
  EXPECT_TRUE(parser.hasArgument("second"));
  const auto lines = capture.Lines();
  // Three lines: the INFO count, the DEBUG line naming argv[0], and the DEBUG line for the one
  // parsed argument.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, kivo::INFO);
  EXPECT_EQ(lines[0].component, "CommandLineParser");
  EXPECT_EQ(lines[0].message,
            "Parsing the command line provided. Number of command line arguments is 2");
  EXPECT_EQ(lines[1].level, kivo::DEBUG);
  EXPECT_EQ(lines[1].message,
            "First command line argument is --first=1, Assuming the first argument to be "
            "executable address ignoring it.");
  EXPECT_EQ(lines[2].message, "Argument specified is --second=2");
}

TEST(CommandLineParser, ArgumentCounts) {
  struct Case {
    const char* name;
    int argc;
    bool answer;
  };
  // An argc below 1 returns false and logs the error; argc 1 parses nothing and returns true.
  const Case cases[] = {{"zero", 0, false}, {"negative", -1, false}, {"executable only", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilityLogCapture capture;
    CommandLineParser parser;
    Argv args({"Install"});
    EXPECT_EQ(parser.parseCommandLineArguments(c.argc, args.argv()), c.answer);
    // In every case argv[0] is either skipped or never read, so "Install" never becomes a key.
    EXPECT_FALSE(parser.hasArgument("Install"));
    EXPECT_EQ(capture.Has(kivo::ERROR,
                          "Argument count is zero. There should be at least one i.e. "
                          "name of application."),
              !c.answer);
  }
  CommandLineParser parser;
  // A null argv with a positive count is refused rather than read.
  EXPECT_FALSE(parser.parseCommandLineArguments(2, nullptr));
}

TEST(CommandLineParser, DuplicatesKeepTheFirstAndKeysAreCaseSensitive) {
  UtilityLogCapture capture;
  CommandLineParser parser;
  // "--mode=b" repeats a key and is dropped with an error, while "--Mode=x" is a different key.
  Argv args({"Install", "--mode=a", "--mode=b", "--Mode=x"});
  EXPECT_TRUE(parser.parseCommandLineArguments(args.argc(), args.argv()));
  std::string value;
  EXPECT_TRUE(parser.getValueForArgument("mode", value));
  EXPECT_EQ(value, "a");
  EXPECT_TRUE(parser.getValueForArgument("Mode", value));
  EXPECT_EQ(value, "x");
  EXPECT_EQ(ErrorLines(capture), std::vector<std::string>{"The argument mode already sepecified"});
}

TEST(CommandLineParser, LookupsAndSetting) {
  CommandLineParser parser;
  std::string value = "unchanged";
  EXPECT_FALSE(parser.hasArgument("mode"));
  // A failed lookup leaves value as it was.
  EXPECT_FALSE(parser.getValueForArgument("mode", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(parser.setValueForArgument("mode", "a"));
  // setValueForArgument replaces the value, unlike a repeated key on the command line.
  EXPECT_TRUE(parser.setValueForArgument("mode", "b"));
  EXPECT_TRUE(parser.getValueForArgument("mode", value));
  EXPECT_EQ(value, "b");
  EXPECT_FALSE(parser.setValueForArgument("", "v"));
  EXPECT_FALSE(parser.setValueForArgument("k", ""));
  EXPECT_FALSE(parser.hasArgument(""));
  EXPECT_FALSE(parser.hasArgument("k"));
  // Keys are stored without their leading dashes.
  EXPECT_FALSE(parser.hasArgument("--mode"));
}

TEST(CommandLineParser, XMLHoldsThePairsInKeyOrder) {
  CommandLineParser parser;
  ASSERT_TRUE(parser.setValueForArgument("b", "2"));
  ASSERT_TRUE(parser.setValueForArgument("a", "1"));
  // The value holds "&", "<" and ">" to show they are escaped in the text and restored when it is
  // parsed.
  ASSERT_TRUE(parser.setValueForArgument("url", "https://x.test/?a=1&b=<2>"));
  std::string xml;
  EXPECT_TRUE(parser.getArgumentsXML(xml));
  // Inserted as b, a, url, the pairs come out as a, b, url because the map sorts its keys.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<CommandLineArguments>\n"
            "  <a>1</a>\n"
            "  <b>2</b>\n"
            "  <url>https://x.test/?a=1&amp;b=&lt;2&gt;</url>\n"
            "</CommandLineArguments>\n");

  XMLParser document;
  ASSERT_TRUE(document.initWithXMLString(xml));
  void* root = nullptr;
  ASSERT_TRUE(document.getRootNode(root));
  EXPECT_EQ(document.getMapOfNode(root).begin()->first, "CommandLineArguments");
  int count = 0;
  void* list = document.getNodeListForXQuery("/CommandLineArguments/*", &count);
  ASSERT_EQ(count, 3);
  // Each child reads back as one name-to-text pair, in key order.
  const std::map<std::string, std::string> expected[] = {
      {{"a", "1"}}, {{"b", "2"}}, {{"url", "https://x.test/?a=1&b=<2>"}}};
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(document.getMapOfNode(document.getNodeAtIndexFromNodeList(list, i)), expected[i]);
  }
}

TEST(CommandLineParser, EmptyMapAndUnusableKeysGiveAnEmptyRoot) {
  CommandLineParser empty;
  std::string xml;
  EXPECT_TRUE(empty.getArgumentsXML(xml));
  // An empty map still gives the root, written as an empty element.
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CommandLineArguments/>\n");

  // Keys that cannot be element names are left out rather than written as
  // markup no reader could parse.
  CommandLineParser odd;
  // Of these four pairs only "tab" appears. "1st" begins with a digit and "a b" holds a space, so
  // neither is an XML name. The value of "ctl" holds a control character that XML 1.0 text cannot
  // carry, while a tab is allowed in text.
  Argv args({"Install", "--1st=x", "--a b=y", "--tab=a\tb", "--ctl=\x01"});
  EXPECT_TRUE(odd.parseCommandLineArguments(args.argc(), args.argv()));
  // The parser itself stores such keys; only the XML leaves them out.
  EXPECT_TRUE(odd.hasArgument("1st"));
  EXPECT_TRUE(odd.getArgumentsXML(xml));
  XMLParser document;
  ASSERT_TRUE(document.initWithXMLString(xml));
  int count = 0;
  void* list = document.getNodeListForXQuery("/CommandLineArguments/*", &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(document.getMapOfNode(document.getNodeAtIndexFromNodeList(list, 0)),
            (std::map<std::string, std::string>{{"tab", "a\tb"}}));
}

}  // namespace
}  // namespace KIVOUtils
