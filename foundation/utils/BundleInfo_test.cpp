/*
 * Table tests for the bundle executable lookup and the version read. Each row builds a fresh
 * bundle under a temporary root from the given Info.plist text. Outputs start as "untouched", so a
 * failing row also proves the output argument was not written.
 */
#include "foundation/utils/BundleInfo.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <string>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/Bundles.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

using testing_support::MakeBundle;
using testing_support::PlistOf;

TEST(BundleInfoTest, FindsTheBundleExecutable) {
  struct Case {
    const char* name;
    std::string plist;
    std::string executableFile;  // made below the bundle when not empty
    std::string query;           // appended to the bundle path
    bool expected;
  };
  // Most failing rows still create a file where a lookup could land, so only the check named by
  // the row can reject them. "../../Tool" reaches a real file at the bundle's top, "name not a
  // string" has Contents/MacOS/5, and the folder row makes Tool a directory by writing Tool/inner.
  const Case cases[] = {
      {"bundle", PlistOf(R"({"CFBundleExecutable":"Tool"})"), "Contents/MacOS/Tool", "", true},
      {"trailing slash", PlistOf(R"({"CFBundleExecutable":"Tool"})"), "Contents/MacOS/Tool", "/",
       true},
      {"no Info.plist", "", "Contents/MacOS/Tool", "", false},
      {"no executable key", PlistOf(R"({"CFBundleName":"Tool"})"), "Contents/MacOS/Tool", "",
       false},
      {"executable missing", PlistOf(R"({"CFBundleExecutable":"Tool"})"), "", "", false},
      {"executable is a folder", PlistOf(R"({"CFBundleExecutable":"Tool"})"),
       "Contents/MacOS/Tool/inner", "", false},
      {"name leaves the bundle", PlistOf(R"({"CFBundleExecutable":"../../Tool"})"), "Tool", "",
       false},
      {"name not a string", PlistOf(R"({"CFBundleExecutable":5})"), "Contents/MacOS/5", "", false},
      {"not a dictionary", PlistOf(R"(["Tool"])"), "Contents/MacOS/Tool", "", false},
      {"malformed Info.plist", "<plist><dict><key>CFBundleExecutable</key>", "Contents/MacOS/Tool",
       "", false},
      {"no bundle there", PlistOf(R"({"CFBundleExecutable":"Tool"})"), "Contents/MacOS/Tool",
       "/missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    const std::string bundle = root.Under("Applications/Tool.app");
    MakeBundle(bundle, c.plist);
    if (!c.executableFile.empty()) WriteFile(bundle + "/" + c.executableFile, "#!/bin/sh\n");
    std::string executable = "untouched";
    // A query of "/" adds a trailing slash that must be stripped; "/missing" points below the
    // bundle, where no Info.plist exists.
    EXPECT_EQ(FileUtils::GetBundleExecutablePath(bundle + c.query, executable), c.expected);
    EXPECT_EQ(executable, c.expected ? bundle + "/Contents/MacOS/Tool" : "untouched");
  }
}

TEST(BundleInfoTest, ReadsTheApplicationVersion) {
  struct Case {
    const char* name;
    std::string plist;
    bool expected;
  };
  // The first row also has CFBundleVersion, and "no such key" puts the number only there, so only
  // CFBundleShortVersionString may be read.
  const Case cases[] = {
      {"version", PlistOf(R"({"CFBundleShortVersionString":"6.2.0.187","CFBundleVersion":"9"})"),
       true},
      {"no Info.plist", "", false},
      {"no such key", PlistOf(R"({"CFBundleVersion":"6.2.0.187"})"), false},
      {"not a string", PlistOf(R"({"CFBundleShortVersionString":6})"), false},
      {"not a dictionary", PlistOf(R"(["6.2.0.187"])"), false},
      {"malformed", "<plist><dict><key>CFBundleShortVersionString</key>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    // The bundle sits several folders deep, and one folder name holds a space; the path is passed
    // as one string throughout.
    const std::string app = root.Under("Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app");
    MakeBundle(app, c.plist);
    std::string version = "untouched";
    EXPECT_EQ(FileUtils::getApplicationVersion(app, version), c.expected);
    EXPECT_EQ(version, c.expected ? "6.2.0.187" : "untouched");
  }
}

}  // namespace
}  // namespace KIVOUtils
