/*
 * Runs IsInstallableFile over a table of folders. Each case gets a fresh temporary root holding a
 * plain folder, a package, a file and a project folder in the console user's home, and the root's
 * volume is given only the facts that case names.
 */
#include "app/workflow/InstallFolderCheck.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <filesystem>
#include <string>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileQueries.h"
#include "foundation/utils/JsonUtils.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

TEST(InstallFolderCheck, FoldersThatCannotTakeTheInstallationAreRefusedWithTheirNumber) {
  struct Case {
    const char* name;
    const char* folder;       // below the root; "/" for the root's own volume
    const char* volumeFacts;  // the volume's facts as JSON, null for none
    const char* expected;     // "" when the folder passes
  };
  const Case cases[] = {
      {"a plain folder", "Applications/Custom", nullptr, ""},
      {"nothing given", "", nullptr, "7"},
      {"missing", "Applications/Missing", nullptr, "7"},
      {"a file", "Applications/file.txt", nullptr, "7"},
      {"a package", "Applications/Tool.app", nullptr, "7"},
      {"the volume's root", "/", nullptr, "1"},
      {"network volume", "Applications/Custom", R"({"network": true})", "4"},
      {"case-sensitive volume", "Applications/Custom", R"({"caseSensitive": true})", "5"},
      {"removable volume", "Applications/Custom", R"({"removable": true})", "3"},
      {"removable volume, in the user's home", "HOME/Projects", R"({"removable": true})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string home = root.Under("Users/" + KIVOUtils::ConsoleUser::Name());
    fs::create_directories(root.Under("Applications/Custom"));
    fs::create_directories(root.Under("Applications/Tool.app/Contents"));
    fs::create_directories(home + "/Projects");
    testing_support::WriteFile(root.Under("Applications/file.txt"), "x");
    std::string volume;
    ASSERT_TRUE(KIVOUtils::FileQueries::GetVolumePath(root.path(), volume));
    if (c.volumeFacts != nullptr) {
      Json::Value facts, attributes;
      ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(c.volumeFacts, attributes));
      // The facts are keyed by the same volume path that the code under test will look up.
      facts["volumes"][volume] = attributes;
      testing_support::WriteFacts(root, KIVOUtils::JsonUtils::WriteCompact(facts));
    }
    std::string path = c.folder;
    // "/" names the volume's own root. "HOME/Projects" becomes the home path plus "/Projects",
    // since substr(4) keeps the slash.
    if (path == "/")
      path = volume;
    else if (path.rfind("HOME/", 0) == 0)
      path = home + path.substr(4);
    else if (!path.empty())
      path = root.Under(path);
    // The preset value is compared only when the folder fails; a passing case is compared against
    // "" instead.
    std::string error = "0";
    const bool passes = InstallFolderCheck::IsInstallableFile(path, error);
    EXPECT_EQ(passes, std::string(c.expected).empty());
    EXPECT_EQ(passes ? "" : error, c.expected);
  }
}

}  // namespace
