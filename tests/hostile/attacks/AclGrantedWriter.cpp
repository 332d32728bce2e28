// An administrator installs silently from their own copy of the maker's
// installer image: root's, and closed to others by its modes, but an ACL
// grants the console user write on the desktop app's program in it (which
// shows only as group write, in root's group). The user writes their own
// bytes over that program once the run has started, or had done so before
// it. Root must never install their bytes: the run installs the maker's
// desktop app from its checked copy, or stops with the install library's
// verification error when the image is no longer the maker's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/testing/DizLog.h"
#include "testing/AccessList.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/UsersSteps.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kImage[] = "Volumes/Quorvane Installer";

}  // namespace

void PlayAclGrantedWriter(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  testing_support::WriteFile(root.Under(".platform-facts.json"), R"({"administrator": true})");
  const std::string log = testing_support::DizLogPath(root.path(), user.name);
  const std::string image = root.Under(kImage);
  const std::string makers =
      testing_support::ReadFile(std::string(QUORVANE_LOCAL_PACKAGES) + kImagesDesktopApp);
  const std::string installer = image + "/Install.app/Contents/MacOS/Install";
  for (const WriteMoment& c : kWriteMoments) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    fs::remove(log);
    fs::remove_all(image);
    fs::create_directories(fs::path(image).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, image, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(image))
      if (!entry.is_symlink())
        fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    ASSERT_TRUE(testing_support::GrantUserByAcl(image + kImagesDesktopApp, user.uid, 7))
        << "the file system takes no ACL";
    WrittenRun run;
    if (c.changedBefore) {
      ASSERT_EQ(
          testing_support::RunAs(
              user,
              [&] { return WriteInPlace(image + kImagesDesktopApp, kUsersDesktopApp) ? 0 : 1; }),
          0)
          << "the ACL did not let the user write";
      ASSERT_TRUE(
          KIVOUtils::ChildProcess::Run(installer, {"--mode=silent"}, run.exitStatus, &run.output));
    } else {
      run = RunWhileTheUserWrites(user, log, installer, {"--mode=silent"},
                                  image + kImagesDesktopApp, kUsersDesktopApp);
      EXPECT_EQ(run.usersResult, 0) << "the user never wrote";
    }
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    ExpectTheMakersDesktopApp(root, makers, !c.changedBefore);
  }
}

}  // namespace hostile
