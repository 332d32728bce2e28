/*
 * Checks through FileUtils::IsOSSpecialPath which paths count as special and the single warning
 * each one logs. Special paths are volume roots, the system folders both as written and as mapped
 * under a temporary root, and the console user's home, reached through trailing slashes, "..",
 * relative paths and symbolic links. Folders below these, missing folders, another user's home and
 * the empty path must be refused without logging anything.
 */
#include "foundation/utils/SpecialPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/testing/UtilityLogCapture.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::TempRoot;
using testing_support::UtilityLogCapture;

constexpr char kVolumeRoot[] = "Volume Root";
constexpr char kSystemPath[] = "System path";
constexpr char kUserHome[] = "User home folder";

TEST(SpecialPaths, NormalisedResolvedAndMappedPathsAreSpecial) {
  TempRoot root;
  const std::string home = root.Under("Users/" + KIVOUtils::ConsoleUser::Name());
  fs::create_directories(home);
  // Some systems mount /tmp on a volume of its own.
  const char* tmpReason = FileUtils::IsVolumeRoot("/tmp") ? kVolumeRoot : kSystemPath;
  // An existing folder under the mapped "Volumes" stands for an attached image, which the cases
  // expect to be found as a volume root.
  fs::create_directories(root.Under("Volumes/Disk"));
  fs::create_directories(root.Under("Applications/Old.app"));
  // The link resolves to "/", so only its resolved form reveals the volume root.
  fs::create_directory_symlink("/", root.Under("slash-link"));
  // This link resolves to the mapped Applications folder, while "apps-link/Old.app" below it must
  // still not be special.
  fs::create_directory_symlink(root.Under("Applications"), root.Under("apps-link"));

  struct Case {
    const char* name;
    std::string path;
    const char* reason;  // nullptr: not special
  } cases[] = {
      {"slash", "/", kVolumeRoot},
      {"link to slash", root.Under("slash-link"), kVolumeRoot},
      {"attached image", root.Under("Volumes/Disk"), kVolumeRoot},
      {"attached image with trailing slash", root.Under("Volumes/Disk/"), kVolumeRoot},
      {"/Applications", "/Applications", kSystemPath},
      {"/Applications/", "/Applications/", kSystemPath},
      {"/Library/Application Support", "/Library/Application Support", kSystemPath},
      {"/usr/local by a detour", "/usr/share/../local", kSystemPath},
      {"/private", "/private", kSystemPath},
      {"/tmp", "/tmp", tmpReason},
      {"/Volumes", "/Volumes", kSystemPath},
      {"mapped /Applications", root.Under("Applications"), kSystemPath},
      {"link to mapped /Applications", root.Under("apps-link"), kSystemPath},
      {"mapped /Users", root.Under("Users") + "//", kSystemPath},
      {"mapped /tmp", root.Under("tmp"), kSystemPath},
      {"mapped /Volumes", root.Under("Volumes"), kSystemPath},
      {"the root folder", root.path(), kSystemPath},
      {"the console user's home", home, kUserHome},
      {"the home with trailing slash", home + "/", kUserHome},
      {"an application", root.Under("Applications/Old.app"), nullptr},
      {"below a link to one", root.Under("apps-link/Old.app"), nullptr},
      {"missing folder", root.Under("Library/Application Support/Oravo"), nullptr},
      {"another user's home", root.Under("Users/someone-else"), nullptr},
      {"folder in the home", home + "/Library", nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the line count belongs to that case alone.
    UtilityLogCapture log;
    EXPECT_EQ(c.reason != nullptr, FileUtils::IsOSSpecialPath(c.path));
    if (c.reason == nullptr) {
      EXPECT_TRUE(log.Lines().empty());
      continue;
    }
    EXPECT_TRUE(log.Has(kivo::WARN, "Path " + c.path + " is a special path: " + c.reason));
    // Exactly one line, because the checks stop at the first reason that matches: "/" is also
    // listed among the system paths but logs only "Volume Root".
    EXPECT_EQ(1u, log.Lines().size());
    EXPECT_EQ("FileUtils", log.Lines().front().component);
  }
}

TEST(SpecialPaths, RelativePathsAreResolvedFromTheWorkingFolder) {
  TempRoot root;
  fs::create_directories(root.Under("Applications/Old.app"));
  const fs::path old = fs::current_path();
  // Relative paths are made absolute from the working folder, so "." and "Old.app/.." both
  // normalise to the mapped Applications folder, while "Old.app" lies below it.
  fs::current_path(root.Under("Applications"));
  EXPECT_TRUE(FileUtils::IsOSSpecialPath("."));
  EXPECT_TRUE(FileUtils::IsOSSpecialPath("Old.app/.."));
  EXPECT_FALSE(FileUtils::IsOSSpecialPath("Old.app"));
  // Restores the working folder, since it is shared by the whole test process.
  fs::current_path(old);
}

}  // namespace
