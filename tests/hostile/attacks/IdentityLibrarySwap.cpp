// The console user owns the folder from which root loads the identity
// library (the application manager's "Q6/x64" folder under
// /Applications/Utilities, which an administrator may write to) and plants
// their own library there, swapping it with the maker's signed one in a
// loop. Root must never load their code (it leaves a marker file), and still
// loads the maker's library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "services/VEKLibSession.h"
#include "services/VEKUserProfile.h"
#include "testing/ScopedEnv.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/SwapPair.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 300;
constexpr char kFolder[] = "Applications/Utilities/Oravo Application Manager/Q6/x64";

}  // namespace

void PlayIdentityLibrarySwap(HostileRoot& root) {
  root.InstallMacOSTools();
  const SwapPair pair =
      PlantSwapPair(root, kFolder, "VEKLib.dylib", QUORVANE_VEKLIB, QUORVANE_MARKER_LIBRARY);
  const LocalUser& user = root.user();

  const std::string marker = root.Under("attacker-code-ran");
  const testing_support::ScopedEnv markerFile("QUORVANE_MARKER_FILE", marker.c_str());
  int loaded = 0;
  {
    const testing_support::RunningAs swapper(user, [&] { Exchange(pair); });
    ASSERT_TRUE(swapper.started());
    VEKUserProfile profile;
    for (int round = 0; round < kRounds && !fs::exists(marker); ++round) {
      VEKLibSession session;
      loaded += profile.openVEKLibSessionWithXMLParams(session, "", "") ? 1 : 0;
      profile.closeVEKLibSession(session);
    }
  }
  EXPECT_FALSE(fs::exists(marker)) << "root loaded the attacker's library";
  EXPECT_GT(loaded, 0) << "the maker's library was never loaded";
}

}  // namespace hostile
