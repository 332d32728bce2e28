#include "foundation/utils/ParseXMLDocument.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using KIVOUtils::DocumentPtr;
using KIVOUtils::ParseXMLDocument;

// Every option that would let a document reach past its own text or lift
// libxml2's limits; the parse must drop them all.
constexpr int kUnsafeOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                               XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE |
                               XML_PARSE_RECOVER;

// Nested entities: 10^9 times "lol".
std::string BillionLaughs() {
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    document += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) document += "&l" + std::to_string(i - 1) + ";";
    document += "\">\n";
  }
  return document + "]>\n<r>&l9;</r>\n";
}

// One entity of 100 KB referenced 30,000 times: about 200 KB of text that
// expands to 3 GB, with no nesting for libxml2's own check to catch.
std::string QuadraticBlowUp() {
  std::string document = "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>\n<r>";
  for (int i = 0; i < 30000; ++i) document += "&big;";
  return document + "</r>";
}

std::string Nested(int depth) {
  std::string document;
  for (int i = 0; i < depth; ++i) document += "<a>";
  for (int i = 0; i < depth; ++i) document += "</a>";
  return document;
}

std::string RootText(const DocumentPtr& document) {
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(document.get()));
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

TEST(ParseXMLDocument, RefusesEveryEntityDeclarationWhateverTheOptions) {
  testing_support::TempRoot root;
  const std::string secret = root.Under("secret.txt");
  testing_support::WriteFile(secret, "TOP-SECRET");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"billion laughs", BillionLaughs()},
      {"quadratic blow-up", QuadraticBlowUp()},
      {"one harmless entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>"},
      {"declared, never used", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>text</r>"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"<!ELEMENT r ANY>\"> %p;]><r/>"},
      {"external entity", "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r>&s;</r>"},
      {"external parameter entity",
       "<!DOCTYPE r [<!ENTITY % s SYSTEM \"file://" + secret + "\"> %s;]><r/>"},
      {"unparsed entity",
       "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><r/>"},
      {"after other declarations",
       "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA \"d\"><!ENTITY e \"x\">]><r/>"},
  };
  for (const int options : {0, kUnsafeOptions}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (options != 0 ? ", unsafe options asked" : ""));
      std::string error;
      EXPECT_EQ(ParseXMLDocument(c.text, nullptr, options, error), nullptr);
      EXPECT_EQ(error, "Document type declaration declares an entity");
    }
  }
}

// Address space mapped by this process now, in bytes; 0 when unknown.
rlim_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Both amplifying documents are refused, under an address-space limit (1 GiB
// more than is mapped) so that a parse that expands fails there instead of
// taking the machine's memory, and the peak resident size grows by less
// than 16 MiB.
bool AmplifyingDocumentsAreRefusedInLittleMemory() {
  const rlim_t bound = MappedBytes() + (rlim_t{1} << 30);
  const rlimit limit{bound, bound};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  bool refused = true;
  for (const std::string& text : {BillionLaughs(), QuadraticBlowUp()}) {
    std::string error;
    refused = refused && ParseXMLDocument(text, nullptr, kUnsafeOptions, error) == nullptr;
  }
  getrusage(RUSAGE_SELF, &after);
  return refused && after.ru_maxrss - before.ru_maxrss < 16 * 1024;  // KiB
}

// Refused at the declaration, before any reference is read.
TEST(ParseXMLDocumentDeathTest, AmplifyingDocumentsCostNoMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(AmplifyingDocumentsAreRefusedInLittleMemory() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

TEST(ParseXMLDocument, HarmlessDocumentsStillParse) {
  struct Case {
    const char* name;
    std::string text;
    std::string rootText;
  };
  const Case cases[] = {
      {"no declaration", "<r>a<b>b</b></r>", "ab"},
      {"property list type", "<?xml version=\"1.0\"?><!DOCTYPE plist><plist>p</plist>", "p"},
      {"public identifier",
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist>p</plist>",
       "p"},
      {"element and attribute declarations",
       "<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!ATTLIST r a CDATA #IMPLIED>]><r>t</r>", "t"},
      {"predefined entities and character references", "<r>&lt;&amp;&#65;&#x42;&quot;</r>",
       "<&AB\""},
      {"CDATA", "<r><![CDATA[&not-an-entity;]]></r>", "&not-an-entity;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const DocumentPtr document = ParseXMLDocument(c.text, nullptr, kUnsafeOptions, error);
    ASSERT_NE(document, nullptr) << error;
    EXPECT_EQ(RootText(document), c.rootText);
  }
}

TEST(ParseXMLDocument, KeepsLibxml2sOwnLimits) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"nesting within the default limit", Nested(200), true},
      // Past 256 levels only XML_PARSE_HUGE would let it through.
      {"nesting past the default limit", Nested(300), false},
      {"empty", "", false},
      {"not well-formed", "<r><b></r>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ParseXMLDocument(c.text, nullptr, kUnsafeOptions, error) != nullptr, c.parses)
        << error;
    if (!c.parses) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
