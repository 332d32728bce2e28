// The console user opens connections to the privileged helper tool by the
// hundred and holds them. Started with the descriptors a daemon's manager
// gives (256), the helper tool ran out of them, then spun at full speed
// while root's own request waited for ever to be let in. Kept to their
// share, the user must leave the helper tool idle and root served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "peers/helper-tool/testing/HelperToolFloods.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "testing/BuildSpeed.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/ElevationFromACopy.h"
#include "tests/hostile/HelperToolPlay.h"

namespace hostile {
namespace {

constexpr rlim_t kDaemonsDescriptors = 256;
constexpr size_t kConnections = 600;

}  // namespace

void PlayHelperDescriptorFlood(HostileRoot& root) {
  const testing_support::HelperToolStopper stopper(root.path());
  ASSERT_TRUE(StartHelperTool(root, kDaemonsDescriptors));
  const std::string installer = RootsInstaller(root);
  const pid_t helper = testing_support::HelperToolPid(root.path());
  const std::string socket = testing_support::HelperToolSocket(root.path());
  const std::string holding = root.Home() + "/holding";
  const testing_support::RunningAs flood(root.user(), [&] {
    const std::vector<platform::ScopedFd> held =
        testing_support::OpenConnections(socket, kConnections, std::chrono::seconds(10));
    testing_support::WriteFile(holding, std::to_string(held.size()));
    pause();
  });
  ASSERT_TRUE(flood.started());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(holding); },
                        testing_support::ForThisBuild(std::chrono::seconds(30))))
      << "the flood never got going";
  // Its CPU time over a second while they hold what they got.
  const long before = testing_support::CpuTicks(helper);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long spent = testing_support::CpuTicks(helper) - before;
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 5)
      << "the helper tool spun for " << spent << " ticks of a second";
  EXPECT_TRUE(
      RootServedWithin(root, installer, testing_support::ForThisBuild(std::chrono::seconds(5))))
      << "root's own request was not answered";
}

}  // namespace hostile
