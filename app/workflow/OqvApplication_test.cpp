/*
 * Tests parseApplicationsXml by writing documents to a file under a temporary root and checking
 * both the record and the captured log. Small helpers build the XML text, and kCdn, kLibrary and
 * kDesktopApp are shared fixtures. Table-driven cases cover accepted variations and each refusal
 * message. The captured log reports 10 for the trace messages, 50 for errors, and -1 for a message
 * never logged.
 */
#include "app/workflow/OqvApplication.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/XMLParser.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::TempRoot;

// Passed as parseApplicationsXml's manifestUrl; it must reappear as the manifestUrl child inside
// desktopAppApplicationXml.
constexpr char kLaunchManifestUrl[] = "https://cdn.example/launch/manifest.xml";

std::string Package(const std::string& inner) { return "<package>" + inner + "</package>"; }

std::string SizedPackage(const std::string& version, const std::string& url,
                         const std::string& size) {
  return Package("<version>" + version + "</version><manifestUrl>" + url +
                 "</manifestUrl><assetSize>" + size + "</assetSize>");
}

// `version` is raw XML text, so "" leaves the application without a version element.
std::string Application(const std::string& name, const std::string& version,
                        const std::string& packageSets) {
  return "<application><name>" + name + "</name>" + version + "<packageSets>" + packageSets +
         "</packageSets></application>";
}

std::string PackageSet(const std::string& packages) {
  return "<packageSet><packages>" + packages + "</packages></packageSet>";
}

const std::string kCdn = "<cdn><secure>https://secure.example</secure></cdn>";
const std::string kLibrary =
    Application("QVLBS", "<version>1.1</version>",
                PackageSet(SizedPackage("2.0.5", "/qvlbs/manifest.xml", "100")));
// Two package sets with three packages in all. The last size has surrounding spaces to exercise
// the trimming, and it is larger than 32 bits.
const std::string kDesktopApp = Application(
    "Quorvane", "<version>6.2</version>",
    PackageSet(SizedPackage("6.2", "/oqv/a.xml", "20") + SizedPackage("6.2", "/oqv/b.xml", "3")) +
        PackageSet(SizedPackage("6.2", "/oqv/c.xml", " 4000000000 ")));

std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\"?><applications>" + body + "</applications>";
}

bool Parse(const TempRoot& root, const std::string& text, OqvApplication& record) {
  const std::string path = root.Under("tmp/applications.xml");
  testing_support::WriteFile(path, text);
  return OqvApplication::parseApplicationsXml(record, path, kLaunchManifestUrl);
}

TEST(OqvApplicationTest, ReadsBothApplications) {
  TempRoot root;
  ComponentLogCapture log;
  OqvApplication record;
  ASSERT_TRUE(Parse(root, Document(kCdn + kLibrary + kDesktopApp), record));
  EXPECT_EQ(record.installLibraryVersion, "2.0.5");
  EXPECT_EQ(record.installLibraryManifestUrl, "https://secure.example/qvlbs/manifest.xml");
  EXPECT_EQ(record.desktopAppVersion, "6.2");
  // 100 from the library plus 20 + 3 + 4000000000 from the desktop app gives 4000000123.
  EXPECT_EQ(record.packageSize, 4000000123u);
  EXPECT_EQ(log.levelOf("Parsing applications xml recieved from server"), 10);
  EXPECT_EQ(log.levelOf("Parsing of applications xml recieved from server successful"), 10);

  // The application text carries the cdn element and the launch manifest URL.
  KIVOUtils::XMLParser text;
  ASSERT_TRUE(text.initWithXMLString(record.desktopAppApplicationXml));
  std::string value;
  EXPECT_TRUE(text.stringValueForXQuery("/application/name", value));
  EXPECT_EQ(value, "Quorvane");
  // The cdn element sits inside the application element, next to its own children.
  EXPECT_TRUE(text.stringValueForXQuery("/application/cdn/secure", value));
  EXPECT_EQ(value, "https://secure.example");
  EXPECT_TRUE(text.stringValueForXQuery("/application/manifestUrl", value));
  EXPECT_EQ(value, kLaunchManifestUrl);
  EXPECT_TRUE(text.nodeExistsXQuery("/application/packageSets/packageSet/packages/package"));
}

TEST(OqvApplicationTest, ReadsTheDescriptionsItAccepts) {
  struct Case {
    const char* name;
    std::string text;
    std::string manifestUrl;
    std::string desktopVersion;
    bool cdnInText;
  };
  const Case cases[] = {
      {"desktop app first", Document(kDesktopApp + kCdn + kLibrary),
       "https://secure.example/qvlbs/manifest.xml", "6.2", true},
      {"no cdn: slash URL kept as it is", Document(kLibrary + kDesktopApp), "/qvlbs/manifest.xml",
       "6.2", false},
      {"absolute manifest URL not prefixed",
       Document(
           kCdn +
           Application("QVLBS", "", PackageSet(SizedPackage("2", "https://h.example/m.xml", "1"))) +
           kDesktopApp),
       "https://h.example/m.xml", "6.2", true},
      {"secure base without a trailing slash: no separator added",
       Document("<cdn><secure>https://s.example/base</secure></cdn>" + kLibrary + kDesktopApp),
       "https://s.example/base/qvlbs/manifest.xml", "6.2", true},
      {"desktop app without a version",
       Document(kLibrary + Application("Quorvane", "", PackageSet(""))), "/qvlbs/manifest.xml", "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    OqvApplication record;
    ASSERT_TRUE(Parse(root, c.text, record));
    EXPECT_EQ(record.installLibraryManifestUrl, c.manifestUrl);
    EXPECT_EQ(record.desktopAppVersion, c.desktopVersion);
    KIVOUtils::XMLParser text;
    ASSERT_TRUE(text.initWithXMLString(record.desktopAppApplicationXml));
    EXPECT_EQ(text.nodeExistsXQuery("/application/cdn"), c.cdnInText);
    // The manifestUrl child is always appended, with or without a cdn element.
    EXPECT_TRUE(text.nodeExistsXQuery("/application/manifestUrl"));
  }
}

TEST(OqvApplicationTest, RefusesPartialAndMalformedDescriptions) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::string packageWithoutSize = Application(
      "QVLBS", "", PackageSet(Package("<version>2</version><manifestUrl>/m</manifestUrl>")));
  const Case cases[] = {
      {"empty file", "", "Invalid/corrupt application info xml recieved from server"},
      {"truncated", Document(kLibrary).substr(0, 60),
       "Invalid/corrupt application info xml recieved from server"},
      {"not XML", "applications", "Invalid/corrupt application info xml recieved from server"},
      {"no applications", Document(""),
       "Invalid number of application nodes in application info xml: 0"},
      {"one application", Document(kLibrary),
       "Invalid number of application nodes in application info xml: 1"},
      {"three applications", Document(kLibrary + kDesktopApp + Application("Other", "", "")),
       "Invalid number of application nodes in application info xml: 3"},
      {"other root", "<apps>" + kLibrary + kDesktopApp + "</apps>",
       "Invalid number of application nodes in application info xml: 0"},
      {"package without assetSize", Document(packageWithoutSize + kDesktopApp),
       "package size tag not found in application xml"},
      {"assetSize not a number",
       Document(Application("QVLBS", "", PackageSet(SizedPackage("2", "/m", "12kB"))) +
                kDesktopApp),
       "Invalid package size 12kB in application xml"},
      {"negative assetSize",
       Document(Application("QVLBS", "", PackageSet(SizedPackage("2", "/m", "-1"))) + kDesktopApp),
       "Invalid package size -1 in application xml"},
      {"sizes overflow",
       Document(
           Application("QVLBS", "", PackageSet(SizedPackage("2", "/m", "18446744073709551615"))) +
           Application("Quorvane", "", PackageSet(SizedPackage("6", "/m", "1")))),
       "Invalid package size 1 in application xml"},
      {"application without a name",
       Document("<application><version>1</version></application>" + kDesktopApp),
       "Application name tag not found in application xml"},
      {"names compared exactly",
       Document(Application("qvlbs", "", PackageSet(SizedPackage("2", "/m", "1"))) + kDesktopApp),
       "QVLBS or Quorvane application info not present"},
      {"no desktop app", Document(kLibrary + Application("Other", "", "")),
       "QVLBS or Quorvane application info not present"},
      {"install library without a manifest URL",
       Document(Application("QVLBS", "",
                            PackageSet(Package("<version>2</version><assetSize>1</assetSize>"))) +
                kDesktopApp),
       "QVLBS or Quorvane application info not present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    ComponentLogCapture log;
    OqvApplication record;
    EXPECT_FALSE(Parse(root, c.text, record));
    // 50 is the level the capture reports for error messages.
    EXPECT_EQ(log.levelOf(c.message), 50);
    // -1 means the success message was never logged.
    EXPECT_EQ(log.levelOf("Parsing of applications xml recieved from server successful"), -1);
  }
}

TEST(OqvApplicationTest, RefusesAMissingFile) {
  TempRoot root;
  ComponentLogCapture log;
  OqvApplication record;
  // A missing file fails at load with the same message as a corrupt one; the empty manifestUrl is
  // never used.
  EXPECT_FALSE(OqvApplication::parseApplicationsXml(record, root.Under("tmp/none.xml"), ""));
  EXPECT_EQ(log.levelOf("Invalid/corrupt application info xml recieved from server"), 50);
}

}  // namespace
