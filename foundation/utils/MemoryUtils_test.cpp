/*
 * Tests MemoryUtils against fixed byte counts and against a TempRoot whose "Volumes" folder and
 * facts file the code reads. Each case that builds folders makes its own root, so the cases do not
 * share state.
 */
#include "foundation/utils/MemoryUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

TEST(MemoryUtils, RAMInWholeGibibytesTruncated) {
  struct Case {
    const char* name;
    int64_t bytes;
    std::string expected;
  };
  // 17179869184 is exactly 16 * 2^30, so a single byte less drops the result to 15.
  const Case cases[] = {
      {"exactly 16 GiB", 17179869184, "16"},
      {"one byte short of 16 GiB", 17179869183, "15"},
      {"one byte short of 8 GiB", 8589934591, "7"},
      {"under 1 GiB", 1073741823, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MemoryUtils::RAMText(c.bytes), c.expected);
  }
}

TEST(MemoryUtils, ThisMachineHasMemory) {
  std::string ram = "unchanged";
  ASSERT_TRUE(MemoryUtils::GetMachineRAM(ram));
  // The count depends on the machine, so only its form is checked; a machine with under 1 GiB
  // gives "0".
  EXPECT_GE(std::stoi(ram), 0);
}

TEST(MemoryUtils, FreeSpaceOfEachVolumeThatAnswers) {
  TempRoot root;
  fs::create_directories(root.Under("Volumes/Data"));
  fs::create_directories(root.Under("Volumes/Backup"));
  // The link's target does not exist, so statvfs fails on it; "Unmounted" is left out while the
  // call still succeeds.
  fs::create_symlink(root.Under("gone"), root.Under("Volumes/Unmounted"));
  std::map<std::string, std::string> volumes;
  ASSERT_TRUE(MemoryUtils::GetFreeSpaceOnHD(volumes));
  ASSERT_EQ(volumes.size(), 2u);
  for (const char* name : {"Backup", "Data"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(volumes.count(name), 1u);
    // Each value needs at least one digit before the point and exactly two after it.
    EXPECT_TRUE(std::regex_match(volumes[name], std::regex("[0-9]+\\.[0-9]{2}"))) << volumes[name];
  }
}

TEST(MemoryUtils, NoVolumesIsAFailure) {
  struct Case {
    const char* name;
    bool makeFolder;
  };
  // A missing folder and an empty one both give false and leave the map untouched.
  const Case cases[] = {{"no /Volumes", false}, {"empty /Volumes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    if (c.makeFolder) fs::create_directories(root.Under("Volumes"));
    std::map<std::string, std::string> volumes;
    EXPECT_FALSE(MemoryUtils::GetFreeSpaceOnHD(volumes));
    EXPECT_TRUE(volumes.empty());
  }
}

TEST(MemoryUtils, SystemDriveIsThePlatformFact) {
  TempRoot root;
  std::string name;
  ASSERT_TRUE(MemoryUtils::GetSystemDrive(name));
  // With no facts file the name is "System HD"; the write that follows changes the very next
  // answer, which shows nothing is cached.
  EXPECT_EQ(name, "System HD");
  testing_support::WriteFacts(root, R"({"systemVolumeName": "Mac HD"})");
  ASSERT_TRUE(MemoryUtils::GetSystemDrive(name));
  EXPECT_EQ(name, "Mac HD");
}

}  // namespace
}  // namespace HardwareUtils
}  // namespace KIVOUtils
