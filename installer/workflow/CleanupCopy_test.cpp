/*
 * Checks CleanupCopy against a TempRoot, a test folder whose "tmp" takes the place of the
 * temporary folder. Argument building is checked case by case. Starting is checked with a shell
 * script in the bundle's place that writes its own path and arguments to a record file. A last
 * test checks that a start with no arguments, or of a bundle that is not there, starts nothing and
 * leaves no folder.
 */
#include "installer/workflow/CleanupCopy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TempRoot.h"
#include "testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;
using Lines = std::vector<std::string>;

TEST(CleanupCopy, ArgumentsNameTheVolumeTheParentAndTheImage) {
  struct Case {
    const char* name;
    const char* mountPath;
    long pid;
    int32_t source;
    const char* dmgPath;
    Lines expected;
  };
  // The image path is added only for source 0 with a known path; a missing mount path or a pid of
  // 0 gives no arguments at all.
  const Case cases[] = {
      {"disk image",
       "/Volumes/Setup",
       42,
       0,
       "/Users/u/Downloads/Setup.dmg",
       {"--volumeName=/Volumes/Setup", "--parentPID=42",
        "--deleteDmgPath=/Users/u/Downloads/Setup.dmg"}},
      {"image path unknown",
       "/Volumes/Setup",
       42,
       0,
       "",
       {"--volumeName=/Volumes/Setup", "--parentPID=42"}},
      {"local package copy keeps its image",
       "/Volumes/Setup",
       42,
       1,
       "/x.dmg",
       {"--volumeName=/Volumes/Setup", "--parentPID=42"}},
      {"no mount path", "", 42, 0, "/x.dmg", {}},
      {"no process id", "/Volumes/Setup", 0, 0, "/x.dmg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanupCopy::Arguments(c.mountPath, c.pid, c.source, c.dmgPath), c.expected);
  }
}

// The copy lands in a new GUID folder of the temporary folder and its
// executable starts with the arguments.
TEST(CleanupCopy, StartsTheCopiedInstaller) {
  TempRoot root;
  root.InstallMacOSTools();
  const fs::path bundle = root.Under("Volumes/Setup/Install.app");
  fs::create_directories(bundle / "Contents/MacOS");
  const fs::path record = root.Under("launched.txt");
  {
    std::ofstream script(bundle / "Contents/MacOS/Install");
    // The script writes to ".part" and then renames it, so the wait below sees the record only
    // once the line is complete.
    script << "#!/bin/sh\necho \"$0 $@\" > " << record.string() << ".part && mv " << record.string()
           << ".part " << record.string() << "\n";
  }
  // The script must be executable for the copy, which keeps its permissions, to be started.
  fs::permissions(bundle / "Contents/MacOS/Install", fs::perms::owner_all);
  ASSERT_TRUE(
      CleanupCopy::Start(bundle.string(), {"--volumeName=/Volumes/Setup", "--parentPID=7"}));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return fs::exists(record); },
                                         std::chrono::seconds(60), "the started copy's record"));
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  const std::string tmp = root.Under("tmp/");
  // The started executable's path must lie under the root's "tmp/" folder.
  ASSERT_EQ(line.rfind(tmp, 0), 0u) << line;
  const std::string rest = line.substr(tmp.size());
  // The 36 characters skipped are taken by the test as the GUID folder's name; the copied bundle
  // and its arguments follow it.
  EXPECT_EQ(rest.substr(36),
            "/Install.app/Contents/MacOS/Install --volumeName=/Volumes/Setup "
            "--parentPID=7");
}

TEST(CleanupCopy, NothingStartsWithoutArgumentsOrBundle) {
  TempRoot root;
  EXPECT_FALSE(CleanupCopy::Start(root.Under("Missing.app"), {}));
  EXPECT_FALSE(CleanupCopy::Start(root.Under("Missing.app"), {"--parentPID=7"}));
  // The first call is refused before any folder exists. The second makes its GUID folder, fails to
  // copy the missing bundle and removes that folder again.
  EXPECT_TRUE(fs::is_empty(root.Under("tmp"))) << "a failed copy leaves no folder behind";
}

}  // namespace
