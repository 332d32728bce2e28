// The console user owns the "ElevationManager" folder beside the installer,
// where the elevated child looks for the install helper "Oravo Installer"
// first, and plants their own program there under that name, with the
// maker's signature file made for the real helper, swapping the two in a
// loop. The child, as root, must never run their program (it leaves a
// marker file), and still starts and authenticates the maker's helper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/utils/StringUtils.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/InstallHelperInterface.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/SwapPair.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 12;
constexpr char kFolder[] =
    "Library/Application Support/Oravo/Oravo Zadudov Common/ElevationManager";

}  // namespace

void PlayPlantedInstallHelper(HostileRoot& root) {
  const SwapPair pair = PlantSwapPair(root, kFolder, "Oravo Installer", QUORVANE_INSTALL_HELPER,
                                      QUORVANE_MARKER_PROGRAM);
  const LocalUser& user = root.user();

  const std::string marker = root.Under("attacker-code-ran");
  const testing_support::ScopedEnv markerFile("QUORVANE_MARKER_FILE", marker.c_str());
  std::string channel;
  ASSERT_TRUE(StringUtils::GUIDString(channel));
  ASSERT_TRUE(CommBridgeImpl().createPipes(channel));
  int launched = 0;
  {
    const testing_support::RunningAs swapper(user, [&] { Exchange(pair); });
    ASSERT_TRUE(swapper.started());
    // A helper answers within a few seconds in a release build.
    constexpr unsigned int kWaitMs = 5000 * testing_support::kBuildSlowdown;
    for (int round = 0; round < kRounds && !fs::exists(marker); ++round) {
      InstallHelperInterface child({kWaitMs, kWaitMs, kWaitMs});
      launched += child.LaunchInstallHelper(channel) ? 1 : 0;
    }
  }
  // The helpers started now wait on the channel: theirs to end.
  std::istringstream helpers(testing_support::ReadFile(root.Under("tmp/install-helper.log")));
  for (std::string line; std::getline(helpers, line);)
    if (const int pid = std::atoi(line.c_str()); pid > 0) kill(pid, SIGTERM);
  CommBridgeImpl().removePipes(channel);
  EXPECT_FALSE(fs::exists(marker)) << "root ran the attacker's program";
  EXPECT_GT(launched, 0) << "the maker's install helper was never started";
}

}  // namespace hostile
