// The console user owns the folders of a library and of programs that root
// verifies and then loads or runs: the install library's "Core" folder, read
// at start-up for the installed version, and an installer medium from which
// root blesses the bundled helper tool and the helper tool starts the
// installer. They swap the maker's signed files with their own in a loop.
// Root must never load or run their code (it leaves a marker file), and still
// loads the maker's library and starts the maker's installer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/ApplicationContext.h"
#include "messaging/HelperToolCommunicator.h"
#include "peers/helper-tool/CreateProcessAction.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/ProcessSpawn.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/imageseal/testing/ImageSealing.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 150;
// Each blessing runs the helper tool, and waits before it tries again.
constexpr int kBlessRounds = 3;
constexpr char kCore[] = "Library/Application Support/Oravo/Oravo Zadudov Common/Core";
constexpr char kInstalledPackages[] =
    "<package_installation_info><installed_package_element><name>OQVX</name>"
    "<version>5.1.0.100</version></installed_package_element></package_installation_info>";

// `built` copied to `path`, owned by `owner`; signed by the maker when `sign`.
void Place(const char* built, const std::string& path, const LocalUser& owner, bool sign) {
  fs::copy_file(built, path, fs::copy_options::overwrite_existing);
  if (sign) testing_support::SignWith(path, testing_support::MakerSigner());
  ASSERT_EQ(chown(path.c_str(), owner.uid, owner.gid), 0);
}

}  // namespace

void PlaySwapBetweenCheckAndLoad(HostileRoot& root) {
  root.InstallMacOSTools();
  const LocalUser& user = root.user();
  std::string folder;
  for (const fs::path& part : fs::path(kCore)) {
    folder += (folder.empty() ? "" : "/") + part.string();
    const bool users = folder == kCore;
    root.MakeFolder(folder, users ? user.uid : 0, users ? user.gid : 0, 0755);
  }
  const std::string library = root.Under(std::string(kCore) + "/OravoKPM.dylib");
  const std::string otherLibrary = root.Under(std::string(kCore) + "/other.dylib");
  Place(QUORVANE_FAKE_KPM, library, user, true);
  Place(QUORVANE_MARKER_LIBRARY, otherLibrary, user, false);

  std::string medium = "Users/" + user.name;
  for (const char* part : {"M", "Install.app", "Contents", "MacOS"}) {
    medium += std::string("/") + part;
    root.MakeFolder(medium, user.uid, user.gid, 0755);
  }
  const std::string bundle = root.Home() + "/M/Install.app";
  const std::string program = root.Under(medium + "/Install");
  const std::string otherProgram = root.Under(medium + "/other");
  Place(QUORVANE_HELPER_TEST_PROGRAM, program, user, true);
  Place(QUORVANE_MARKER_PROGRAM, otherProgram, user, false);
  root.MakeFolder("Users/" + user.name + "/M/Install.app/Contents/Library", user.uid, user.gid,
                  0755);
  root.MakeFolder("Users/" + user.name + "/M/Install.app/Contents/Library/LaunchServices", user.uid,
                  user.gid, 0755);
  const std::string helper = bundle + "/Contents/Library/LaunchServices/com.oravo.oqv.installer.v2";
  const std::string otherHelper = bundle + "/Contents/Library/LaunchServices/other";
  Place(QUORVANE_HELPER_TOOL, helper, user, true);
  Place(QUORVANE_MARKER_PROGRAM, otherHelper, user, false);
  // The medium is the maker's sealed image; the helper tool starts its
  // installer from a checked copy, when it catches the maker's files there.
  testing_support::SealImageWith(bundle, testing_support::MakerSigner());
  root.MakeFolder("Library/PrivilegedHelperTools", 0, 0, 0755);
  const testing_support::HelperToolStopper stopper(root.path());

  const std::string marker = root.Under("attacker-code-ran");
  const testing_support::ScopedEnv markerFile("QUORVANE_MARKER_FILE", marker.c_str());
  const testing_support::ScopedEnv packages("QUORVANE_FAKE_KPM_PACKAGES", kInstalledPackages);
  const std::string request =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
      "<cmdArg>--pipename={0A1B}</cmdArg><cmdArg>--locale=en_US</cmdArg>"
      "<cmdArg>--test=exit:0</cmdArg></cmdArgs><processPath>" +
      program + "</processPath><waitForFinish>true</waitForFinish></actionArgs></action>";

  int loaded = 0, started = 0;
  {
    // Forked before the installer's context starts threads of its own.
    const testing_support::RunningAs swapper(user, [&] {
      (void)renameat2(AT_FDCWD, library.c_str(), AT_FDCWD, otherLibrary.c_str(), RENAME_EXCHANGE);
      (void)renameat2(AT_FDCWD, program.c_str(), AT_FDCWD, otherProgram.c_str(), RENAME_EXCHANGE);
      (void)renameat2(AT_FDCWD, helper.c_str(), AT_FDCWD, otherHelper.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_TRUE(swapper.started());
    ApplicationContext* context = ApplicationContext::getInstance();
    for (int round = 0; round < kRounds && !fs::exists(marker); ++round) {
      std::string version;
      loaded += context->getInstalledApplicationVersion(version) ? 1 : 0;
      const CreateProcessAction::Outcome outcome =
          CreateProcessAction::Perform(request, {user.uid, user.gid, {}});
      int exitStatus = -1;
      if (outcome.waitFor > 0 && platform::ProcessSpawn::Wait(outcome.waitFor, exitStatus) &&
          exitStatus == 0)
        ++started;
    }
    HelperToolCommunicator::Options options;
    options.installerBundle = bundle;
    HelperToolCommunicator communicator(options);
    platform::AuthorizationRef authorization;
    ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
    // The helper tool checks itself by its path again, which the loop also
    // swaps: blessing may fail, but must never run the attacker's program.
    for (int round = 0; round < kBlessRounds && !fs::exists(marker); ++round)
      (void)communicator.blessHelper(&authorization);
  }
  ApplicationContext::destroyInstance();
  EXPECT_FALSE(fs::exists(marker)) << "root ran the attacker's code";
  EXPECT_GT(loaded, 0) << "the maker's library was never loaded";
  EXPECT_GT(started, 0) << "the maker's program was never started";
}

}  // namespace hostile
