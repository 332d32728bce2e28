/*
 * Checks AppUtils::getApplicationForBundle case by case. Each case lays out fresh bundles under a
 * temporary root or the home folder, asks for one identifier, and compares both the result and the
 * out-path, which must stay as it was when nothing is found. A second test shows that bundles
 * whose Info.plist cannot be parsed are passed over and do not end the search.
 */
#include "foundation/utils/AppUtils.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/Bundles.h"
#include "testing/ScopedConsole.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::WriteFile;

using testing_support::MakeBundle;
using testing_support::PlistOf;

TEST(AppUtilsTest, FindsInstalledApplicationsButNotTrashedOnes) {
  struct Bundle {
    std::string path;  // below the root; "~" is the console user's home
    std::string identifier;
  };
  struct Case {
    const char* name;
    std::vector<Bundle> bundles;
    std::string query;
    std::string expected;  // below the root; empty: not found
  };
  // In the suite-folder case the bundle is three entries below Applications/Utilities, the last
  // level the search still lists. The too-deep bundle is five entries below Applications and is
  // never reached. The trash-and-installed case finds the installed copy because both Applications
  // folders are searched before the trash.
  const Case cases[] = {
      {"in Applications",
       {{"Applications/Foo.app", "com.oravo.foo"}},
       "com.oravo.foo",
       "Applications/Foo.app"},
      {"identifier in another case",
       {{"Applications/Foo.app", "com.oravo.foo"}},
       "COM.Oravo.Foo",
       "Applications/Foo.app"},
      {"in a suite folder of Utilities",
       {{"Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app", "com.oravo.oqv"}},
       "com.oravo.oqv",
       "Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app"},
      {"other bundles beside it",
       {{"Applications/Bar.app", "com.oravo.bar"}, {"Applications/Foo.app", "com.oravo.foo"}},
       "com.oravo.foo",
       "Applications/Foo.app"},
      {"only in the trash", {{"~/.Trash/Foo.app", "com.oravo.foo"}}, "com.oravo.foo", ""},
      {"in the trash and installed",
       {{"~/.Trash/Foo.app", "com.oravo.foo"}, {"Applications/Foo.app", "com.oravo.foo"}},
       "com.oravo.foo",
       "Applications/Foo.app"},
      {"unknown identifier", {{"Applications/Foo.app", "com.oravo.foo"}}, "com.oravo.bar", ""},
      {"empty identifier", {{"Applications/Foo.app", ""}}, "", ""},
      {"too deep", {{"Applications/a/b/c/d/Foo.app", "com.oravo.foo"}}, "com.oravo.foo", ""},
      {"no Applications folder", {}, "com.oravo.foo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    testing_support::ScopedConsole console(nullptr, nullptr);
    std::string home;
    ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_HOME_FOLDER, home));
    for (const Bundle& b : c.bundles) {
      // A "~" prefix is swapped for the home path, so "~/.Trash/Foo.app" lands in the same trash
      // folder the search looks in.
      const std::string path = b.path.front() == '~' ? home + b.path.substr(1) : root.Under(b.path);
      MakeBundle(path, PlistOf(R"({"CFBundleIdentifier":")" + b.identifier + "\"}"));
    }
    // Preset so that a failed lookup can be seen to leave the out-path alone.
    std::string path = "untouched";
    EXPECT_EQ(AppUtils::getApplicationForBundle(c.query, path), !c.expected.empty());
    EXPECT_EQ(path, c.expected.empty() ? "untouched" : root.Under(c.expected));
  }
}

TEST(AppUtilsTest, SkipsBundlesWithoutAReadableInfoPlist) {
  testing_support::TempRoot root;
  // A and B sort before C, so the search reaches the broken lists first and must treat them as
  // non-matching rather than stop.
  MakeBundle(root.Under("Applications/A.app"), "<plist><dict>");
  MakeBundle(root.Under("Applications/B.app"), "");
  MakeBundle(root.Under("Applications/C.app"), PlistOf(R"({"CFBundleIdentifier":"com.o.c"})"));
  std::string path;
  ASSERT_TRUE(AppUtils::getApplicationForBundle("com.o.c", path));
  EXPECT_EQ(path, root.Under("Applications/C.app"));
}

}  // namespace
}  // namespace KIVOUtils
