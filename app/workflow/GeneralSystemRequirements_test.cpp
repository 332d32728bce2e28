/*
 * Drives GeneralSystemRequirements::Check through a platform facts file written under a fresh
 * temporary root for each case. The OS version, the console user and the case sensitivity of each
 * volume all come from that JSON. One table runs OS versions against both minimums. Another makes
 * the user's support folder a link to a volume of its own, so the root volume and the user volume
 * can differ.
 */
#include "app/workflow/GeneralSystemRequirements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "testing/TempRoot.h"

namespace {

using KIVOUtils::FileUtils;
using testing_support::ComponentLogCapture;

void WriteFacts(const testing_support::TempRoot& root, const std::string& json) {
  // The file is truncated, so each call replaces the whole facts file rather than adding keys to
  // it.
  std::ofstream(root.Under(".platform-facts.json"), std::ios::trunc) << json;
}

// The facts file's "volumes" key for the volume holding the root.
std::string RootVolume(const testing_support::TempRoot& root) {
  std::string volume;
  EXPECT_TRUE(FileUtils::GetVolumePath(root.path(), volume));
  return volume;
}

// Puts the user's support folder on a volume of its own, "/Volumes/UserDisk".
void MakeUserFolderOnItsOwnVolume(const testing_support::TempRoot& root) {
  std::string userFolder;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::KIVO_USER_FOLDER, userFolder));
  std::filesystem::create_directories(root.Under("Volumes/UserDisk/KIVO"));
  std::filesystem::create_directories(std::filesystem::path(userFolder).parent_path());
  // The support folder becomes a symlink into Volumes/UserDisk under the root, and the facts then
  // describe that volume under "/Volumes/UserDisk".
  std::filesystem::create_directory_symlink(root.Under("Volumes/UserDisk/KIVO"), userFolder);
}

TEST(GeneralSystemRequirements, OSVersionAgainstTheMinimum) {
  struct Case {
    std::string name;
    std::string osVersion;
    bool esdSource;
    bool setupUtility;
    int errorCode;
  };
  // Worked: 10.11.6 passes the 10.7 minimum from the disk image but fails the 10.12 minimum from a
  // local copy. Setup-utility mode brings that minimum back to 10.7, and "10.7" with no patch
  // still meets 10.7.0.
  const std::vector<Case> cases = {
      {"10.11 from the disk image", "10.11.6", false, false, 0},
      {"10.11 from a local package copy", "10.11.6", true, false, 21},
      {"10.11 from a local package copy, setup utility", "10.11.6", true, true, 0},
      {"10.12.0 from a local package copy", "10.12.0", true, false, 0},
      {"10.6.8 from the disk image", "10.6.8", false, false, 21},
      {"10.7 from the disk image", "10.7", false, false, 0},
      {"11.0 from a local package copy", "11.0.1", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    WriteFacts(root, R"({"osVersion": ")" + c.osVersion + R"("})");
    ComponentLogCapture log;
    const WorkflowCheckResult result =
        GeneralSystemRequirements::Check(c.esdSource, c.setupUtility);
    EXPECT_EQ(result.errorCode, c.errorCode);
    EXPECT_FALSE(result.retry);
    // The warning appears exactly when the version is refused.
    EXPECT_EQ(log.levelOf("Current OS is not supported."), c.errorCode == 0 ? -1 : kivo::WARN);
  }
}

TEST(GeneralSystemRequirements, CaseSensitiveVolumeGives22) {
  struct Case {
    std::string name;
    bool rootCaseSensitive;
    bool userCaseSensitive;
    bool userFolderExists;
    int errorCode;
    std::string logLine;
  };
  // In the last case the user folder is never made, so its query fails. The whole case test is
  // then skipped even though the root reads as case-sensitive, and Check goes on to the OS test.
  const std::vector<Case> cases = {
      {"neither", false, false, true, 0, ""},
      {"root", true, false, true, 22, "Drive is Case sensitive. Cannot Install."},
      {"both", true, true, true, 22, "Drive is Case sensitive. Cannot Install."},
      {"user folder", false, true, true, 22, "User folder is Case sensitive. Cannot Install."},
      {"user folder cannot be told", true, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    // A first facts file without volumes is in place while the user folder is made. The second
    // adds the volumes, keyed by the root's real volume path.
    WriteFacts(root, R"({"consoleUser": "tester", "osVersion": "10.11.6"})");
    if (c.userFolderExists) MakeUserFolderOnItsOwnVolume(root);
    WriteFacts(root,
               std::string(R"({"consoleUser": "tester", "osVersion": "10.11.6", "volumes": {)") +
                   "\"" + RootVolume(root) +
                   "\": {\"caseSensitive\": " + (c.rootCaseSensitive ? "true" : "false") + "}, " +
                   R"("/Volumes/UserDisk": {"caseSensitive": )" +
                   (c.userCaseSensitive ? "true" : "false") + "}}}");
    ComponentLogCapture log;
    // A local package copy on 10.11 would fail with 21: the case test comes first.
    const WorkflowCheckResult result = GeneralSystemRequirements::Check(true, false);
    // Cases that expect 0 from the case test land on 21 instead, because 10.11.6 from a local copy
    // is below 10.12.
    EXPECT_EQ(result.errorCode, c.errorCode == 0 ? 21 : c.errorCode);
    EXPECT_FALSE(result.retry);
    if (!c.logLine.empty()) {
      EXPECT_EQ(log.levelOf(c.logLine), kivo::ERROR);
    }
    // The OS warning is logged only when the case test let Check go on.
    EXPECT_EQ(log.levelOf("Current OS is not supported."), c.errorCode == 0 ? kivo::WARN : -1);
  }
}

TEST(GeneralSystemRequirements, MinimumVersion) {
  EXPECT_EQ(GeneralSystemRequirements::MinimumOSVersion(false, false).minor, 7);
  EXPECT_EQ(GeneralSystemRequirements::MinimumOSVersion(true, true).minor, 7);
  const KIVOUtils::OSUtils::OSVersion esd =
      GeneralSystemRequirements::MinimumOSVersion(true, false);
  EXPECT_EQ(esd.major, 10);
  EXPECT_EQ(esd.minor, 12);
  // Patch stays 0 when the minimum is 10.12.
  EXPECT_EQ(esd.patch, 0);
}

}  // namespace
