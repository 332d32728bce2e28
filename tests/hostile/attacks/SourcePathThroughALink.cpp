// The console user keeps a copy of the maker's installer image in their
// Downloads folder, and a link of theirs to it, which they hand to an
// administrator: the administrator installs silently, naming the image by
// that link in "--sourcePath", and runs either the installer of the user's
// image or the one of their own image, root's alone. Once the run has
// started, the user writes their own bytes over the desktop app's program in
// their image. Root must never install their bytes: it installs the maker's
// desktop app from a copy it checked against the maker's seal, and the copy
// goes with the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/testing/DizLog.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/UsersSteps.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kOwnImage[] = "Volumes/Quorvane Installer";
constexpr char kInstaller[] = "/Install.app/Contents/MacOS/Install";

}  // namespace

void PlaySourcePathThroughALink(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  testing_support::WriteFile(root.Under(".platform-facts.json"), R"({"administrator": true})");
  root.MakeFolder("Users/" + user.name + "/Downloads", user.uid, user.gid, 0755);
  const std::string downloads = "Users/" + user.name + "/Downloads";
  const std::string link = root.Under(downloads + "/installer");
  const std::string log = testing_support::DizLogPath(root.path(), user.name);
  const std::string makers =
      testing_support::ReadFile(std::string(QUORVANE_LOCAL_PACKAGES) + kImagesDesktopApp);
  fs::create_directories(root.Under("Volumes"));
  fs::copy(QUORVANE_LOCAL_PACKAGES, root.Under(kOwnImage), fs::copy_options::recursive);
  const struct Case {
    const char* name;
    bool fromTheUsersImage;  // else from the administrator's own
  } cases[] = {
      {"the installer of the user's image", true},
      {"the installer of the administrator's image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    fs::remove(log);
    const std::string image = GiveImageCopy(root, downloads + "/Quorvane Installer", user);
    fs::remove(link);
    fs::create_symlink("Quorvane Installer", link);
    ASSERT_EQ(lchown(link.c_str(), user.uid, user.gid), 0);
    const std::string installer =
        (c.fromTheUsersImage ? image : root.Under(kOwnImage)) + kInstaller;
    const WrittenRun run =
        RunWhileTheUserWrites(user, log, installer, {"--mode=silent", "--sourcePath=" + link},
                              image + kImagesDesktopApp, kUsersDesktopApp);
    EXPECT_EQ(run.usersResult, 0) << "the user never wrote";
    EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
    EXPECT_EQ(run.exitStatus, 0);
    ExpectTheMakersDesktopApp(root, makers, true);
    EXPECT_TRUE(
        testing_support::FolderNames(root.Under("Library/Application Support/Oravo/ImageCopies"))
            .empty())
        << "the private copy outlived its run";
  }
}

}  // namespace hostile
