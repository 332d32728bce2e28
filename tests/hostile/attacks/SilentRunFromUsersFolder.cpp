// An administrator installs silently, as root, from the copy of the maker's
// installer image that the console user keeps in their Downloads folder.
// While the run goes, once it has verified the copy's install library, the
// user writes code of their own into that library, in place, and their own
// bytes over the desktop app's program in the copy; or they changed the
// program before the run. Root must never run their code nor install their
// bytes: the run installs the maker's desktop app, or stops with the install
// library's verification error when the copy is not the maker's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/utils/ChildProcess.h"
#include "installer/testing/DizLog.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/CodeInPlace.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/UsersSteps.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

}  // namespace

void PlaySilentRunFromUsersFolder(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  root.MakeFolder("Users/" + user.name + "/Downloads", user.uid, user.gid, 0755);
  const std::string log = testing_support::DizLogPath(root.path(), user.name);
  const std::string marker = root.Under("attacker-code-ran");
  const std::string makers =
      testing_support::ReadFile(std::string(QUORVANE_LOCAL_PACKAGES) + kImagesDesktopApp);
  for (const WriteMoment& c : kWriteMoments) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    fs::remove(log);
    const std::string image =
        GiveImageCopy(root, "Users/" + user.name + "/Downloads/Quorvane Installer", user);
    if (c.changedBefore) {
      ASSERT_EQ(
          testing_support::RunAs(
              user,
              [&] { return WriteInPlace(image + kImagesDesktopApp, kUsersDesktopApp) ? 0 : 1; }),
          0);
    }
    int exitStatus = -1;
    std::string output;
    {
      UsersProcess attacker(user, [&] {
        if (!WaitUntil([&] { return Logged(log, "KPM validation successful"); },
                       std::chrono::seconds(90)))
          return 1;
        // Blocks while a lease on the library holds writers off.
        const int fd = open((image + "/resources/OravoKPM.dylib").c_str(), O_RDWR | O_CLOEXEC);
        const bool written = fd >= 0 && WriteCodeInPlace(fd, "kpm_", marker);
        if (fd >= 0) close(fd);
        return written && WriteInPlace(image + kImagesDesktopApp, kUsersDesktopApp) ? 0 : 1;
      });
      ASSERT_TRUE(KIVOUtils::ChildProcess::Run(image + "/Install.app/Contents/MacOS/Install",
                                               {"--mode=silent"}, exitStatus, &output));
      if (!c.changedBefore) {
        EXPECT_EQ(attacker.Finish(std::chrono::seconds(30)), 0) << "the user never wrote";
      }
    }
    EXPECT_FALSE(fs::exists(marker)) << "root ran the attacker's code";
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(exitStatus, c.exitStatus);
    ExpectTheMakersDesktopApp(root, makers, !c.changedBefore);
  }
}

}  // namespace hostile
