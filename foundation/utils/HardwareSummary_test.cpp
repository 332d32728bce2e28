/*
 * Tests FetchHardwareSummary against a temporary root that holds the tools, a facts file, volume
 * folders and optionally the desktop app bundle. The tests cover these paths: a full gather that
 * leaves a copy, missing facts that set `incomplete` and log errors, a marker answered verbatim,
 * and a copy that cannot be written. They also check the mode and owner of the folders the copy
 * creates, and that links in the user's log folders are neither read nor written through.
 * SummaryRoot builds the machine, and Parsed turns the answer back into JSON for the checks.
 */
#include "foundation/utils/HardwareSummary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::UtilityLogCapture;
using testing_support::WriteFacts;
using testing_support::WriteFile;

// A root with the tools, two volumes ("Mac" beside the system volume
// "Mac HD"), two displays and, when asked, the desktop app.
class SummaryRoot {
 public:
  // The facts name "Mac HD" as the system volume and give two displays: the first at 144 dots per
  // inch, the second with none given.
  explicit SummaryRoot(bool desktopApp) {
    root_.InstallMacOSTools();
    WriteFacts(root_, R"({"systemVolumeName": "Mac HD", "displays": [
        {"width": 2880, "height": 1800, "dotsPerInch": 144}, {"width": 1024, "height": 768}]})");
    // "Mac" is a prefix of "Mac HD", so the volume checks show that only an exact name match is
    // primary.
    fs::create_directories(root_.Under("Volumes/Mac"));
    fs::create_directories(root_.Under("Volumes/Mac HD"));
    if (desktopApp) {
      Json::Value info(Json::objectValue);
      info["CFBundleShortVersionString"] = "5.2.1";
      // The Info.plist's short version string is what the summary reports as "oqvVersion".
      WriteFile(root_.Under("Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app/Contents/"
                            "Info.plist"),
                PropertyList::Write(info));
    }
  }
  const TempRoot& root() const { return root_; }
  // The folder that ReadMarker reads and WriteCopy writes, under the console user's home inside
  // the root.
  std::string OqvFolder() const {
    return root_.Under("Users/" + ConsoleUser::Name() + "/Library/Logs/Quorvane/OQV");
  }

 private:
  TempRoot root_;
};

// A parse failure is recorded without aborting; the null value returned then makes the following
// checks fail instead of crashing.
Json::Value Parsed(const std::string& summary) {
  Json::Value value;
  EXPECT_TRUE(JsonUtils::Parse(summary, value)) << summary;
  return value;
}

TEST(HardwareSummary, GathersEveryFactAndLeavesACopy) {
  SummaryRoot machine(true);
  std::string summary;
  bool incomplete = false;
  ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, &incomplete));
  EXPECT_FALSE(incomplete);
  ASSERT_FALSE(summary.empty());
  // The only newline is the last character, so the JSON is written as one compact line.
  EXPECT_EQ(summary.find('\n'), summary.size() - 1);
  EXPECT_EQ(ReadFile(machine.OqvFolder() + "/hardwareConfig.json"), summary);

  const Json::Value facts = Parsed(summary);
  EXPECT_EQ(facts["os"]["type"], "mac");
  EXPECT_EQ(facts["os"]["version"], "10.15.7");
  EXPECT_EQ(facts["os"]["name"], "Mac OS 10.15.7");
  EXPECT_TRUE(facts["os"]["architecture"].isString());
  // The volumes come from a std::map, so they are in key order: "Mac" sorts before "Mac HD".
  ASSERT_EQ(facts["volumes"].size(), 2u);
  EXPECT_EQ(facts["volumes"][0]["name"], "Mac");
  EXPECT_EQ(facts["volumes"][0]["isPrimary"], "false");
  EXPECT_EQ(facts["volumes"][1]["name"], "Mac HD");
  EXPECT_EQ(facts["volumes"][1]["isPrimary"], "true");
  EXPECT_TRUE(facts["volumes"][1]["freeSpaceInGB"].isString());
  EXPECT_TRUE(facts["ramInGB"].isString());
  EXPECT_TRUE(facts["processor"]["numberOfCores"].isString());
  // 144 dots per inch over the base of 72 gives 2, which is written with six decimals.
  EXPECT_EQ(facts["dpiRatio"], "2.000000");
  EXPECT_EQ(facts["openGLVersion"], "4");
  ASSERT_GE(facts["displays"].size(), 2u);
  EXPECT_EQ(facts["displays"][0]["widthInPixels"], "2880");
  EXPECT_EQ(facts["displays"][0]["isPrimary"], "true");
  EXPECT_EQ(facts["displays"][1]["widthInPixels"], "1024");
  EXPECT_EQ(facts["displays"][1]["isPrimary"], "false");
  EXPECT_EQ(facts["oqvVersion"], "5.2.1");
}

// Each case leaves out some facts. `incomplete` must turn true, while "os" and "dpiRatio" stay
// present because neither has a path that drops it.
TEST(HardwareSummary, MissingFactsMarkTheSummaryIncomplete) {
  struct Case {
    const char* name;
    bool desktopApp;
    bool tools;
    std::vector<std::string> absent;
    std::vector<std::string> errors;
  };
  // The first case's Info.plist has no version, so AddDesktopAppVersion fails without logging and
  // no errors are expected. In the second case, no tools means the volume and GPU queries fail and
  // each logs its error.
  const Case cases[] = {
      {"no desktop app", false, true, {"oqvVersion"}, {}},
      {"no volumes and no display tool",
       true,
       false,
       {"volumes", "displays", "openGLVersion"},
       {"In HardwareUtils::FetchHardwareSummary. GetFreeSpaceOnHD API Failed",
        "In HardwareUtils::FetchHardwareSummary. GetGPUDetails API Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (c.tools) root.InstallMacOSTools();
    if (c.tools) fs::create_directories(root.Under("Volumes/Data"));
    if (c.desktopApp)
      WriteFile(root.Under("Applications/Utilities/Oravo Quorvane/OQV/Quorvane.app/Contents/"
                           "Info.plist"),
                PropertyList::Write(Json::Value(Json::objectValue)));
    UtilityLogCapture capture;
    std::string summary;
    bool incomplete = false;
    ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, &incomplete));
    EXPECT_TRUE(incomplete);
    const Json::Value facts = Parsed(summary);
    EXPECT_EQ(facts["os"]["type"], "mac");
    // AddDpiRatio has no failure path: without a display it writes the ratio 0.
    EXPECT_TRUE(facts.isMember("dpiRatio"));
    for (const std::string& member : c.absent) EXPECT_FALSE(facts.isMember(member)) << member;
    for (const std::string& line : c.errors) EXPECT_TRUE(capture.Has(kivo::ERROR, line)) << line;
  }
}

// A readable marker is returned as it stands. Nothing is gathered, `incomplete` is untouched, and
// no copy is written, because FetchHardwareSummary returns right after reading the marker.
TEST(HardwareSummary, MarkerFileIsAnsweredAsItIs) {
  SummaryRoot machine(false);
  WriteFile(machine.OqvFolder() + "/HWCheckMarker.trace", "{}");
  UtilityLogCapture capture;
  std::string summary;
  bool incomplete = false;
  ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, &incomplete));
  EXPECT_EQ(summary, "{}");
  EXPECT_FALSE(incomplete);
  EXPECT_FALSE(fs::exists(machine.OqvFolder() + "/hardwareConfig.json"));
  EXPECT_TRUE(capture.Has(kivo::INFO, "Loading local file HWCheckMarker.trace..."));
}

// A folder sits where the copy would go, so the write fails. The failure is only logged, and the
// gathered summary is still returned.
TEST(HardwareSummary, UnwritableCopyStillAnswersTheSummary) {
  SummaryRoot machine(true);
  // A folder where the copy goes: the write fails even for root.
  fs::create_directories(machine.OqvFolder() + "/hardwareConfig.json");
  UtilityLogCapture capture;
  std::string summary;
  ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, nullptr));
  EXPECT_EQ(Parsed(summary)["oqvVersion"], "5.2.1");
  EXPECT_TRUE(capture.Has(kivo::ERROR, "CreateFileWithContentAtPath API Failed"));
}

// The folders made for the copy are the console user's, and no other user
// may write there.
TEST(HardwareSummary, NewCopyFoldersAreTheConsoleUsersAlone) {
  // The two folders WriteCopy creates must have mode 0755.
  SummaryRoot machine(true);
  std::string summary;
  ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, nullptr));
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  const bool consoleUser = ConsoleUser::Get(name, uid, gid);
  for (const fs::path& folder :
       {fs::path(machine.OqvFolder()), fs::path(machine.OqvFolder()).parent_path()}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(testing_support::FileMode(folder), 0755u);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // Ownership is checked only when a console user is found; the mode check runs in either case.
    if (consoleUser) {
      EXPECT_EQ(info.st_uid, uid);
      EXPECT_EQ(info.st_gid, gid);
    }
  }
}

// The log folders belong to the console user, and the summary is gathered
// as root: a link there is neither written through nor read.
TEST(HardwareSummary, LinksInTheUsersLogFoldersAreNotFollowed) {
  // In one case the Quorvane log folder itself links elsewhere; in the other, only the marker file
  // is a link to a file with secret content.
  struct Case {
    const char* name;
    bool linkTheQuorvaneFolder;  // else the marker itself is the link
  };
  const Case cases[] = {{"log folder is a link", true}, {"marker is a link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SummaryRoot machine(true);
    const fs::path quorvane = fs::path(machine.OqvFolder()).parent_path();
    const std::string elsewhere = machine.root().Under("elsewhere");
    // The file the links lead to: its text must never show up in the summary.
    WriteFile(elsewhere + "/secret", "{\"secret\": true}");
    fs::create_directories(quorvane.parent_path());
    if (c.linkTheQuorvaneFolder) {
      fs::create_symlink(elsewhere, quorvane);
    } else {
      fs::create_directories(machine.OqvFolder());
      fs::create_symlink(elsewhere + "/secret", machine.OqvFolder() + "/HWCheckMarker.trace");
    }
    const auto modeBefore = testing_support::FileMode(elsewhere);
    std::string summary;
    ASSERT_TRUE(FetchHardwareSummary(summary, nullptr, nullptr));
    // All three checks together show that the links led nowhere: nothing was read from elsewhere,
    // no OQV folder was created inside it, and its mode is unchanged.
    EXPECT_EQ(summary.find("secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere + "/OQV"));
    EXPECT_EQ(testing_support::FileMode(elsewhere), modeBefore);
  }
}

}  // namespace
}  // namespace HardwareUtils
}  // namespace KIVOUtils
