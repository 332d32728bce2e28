// The console user owns the shared "Core" folder from which the installer
// loads the suite's core library (an administrator may write to it) and
// plants their own library there, with the maker's signature file made for
// the real one, swapping the two in a loop. The installer, as root, must
// never load their code (it leaves a marker file), and still loads the
// maker's library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "messaging/QVIMMessageManager.h"
#include "testing/ScopedEnv.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/SwapPair.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;
constexpr char kFolder[] = "Library/Application Support/Oravo/Oravo Zadudov Common/Core";

}  // namespace

void PlayCoreLibrarySwap(HostileRoot& root) {
  const SwapPair pair =
      PlantSwapPair(root, kFolder, "Core.dylib", QUORVANE_CORE_LIBRARY, QUORVANE_MARKER_LIBRARY);
  const LocalUser& user = root.user();

  const std::string marker = root.Under("attacker-code-ran");
  const testing_support::ScopedEnv markerFile("QUORVANE_MARKER_FILE", marker.c_str());
  int loaded = 0;
  {
    const testing_support::RunningAs swapper(user, [&] { Exchange(pair); });
    ASSERT_TRUE(swapper.started());
    for (int round = 0; round < kRounds && !fs::exists(marker); ++round) {
      QVIMMessageManager host;
      loaded += host.loadCoreLibrary() ? 1 : 0;
      (void)host.finalizeCore();
    }
  }
  EXPECT_FALSE(fs::exists(marker)) << "root loaded the attacker's library";
  EXPECT_GT(loaded, 0) << "the maker's core library was never loaded";
}

}  // namespace hostile
