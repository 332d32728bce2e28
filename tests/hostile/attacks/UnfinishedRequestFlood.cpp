// The stranger, from a program of their own, opens 400 connections to the
// privileged helper tool and sends on each all but the last byte of a
// request as long as requests get, then holds them: the helper tool held
// every byte it was sent, for as long as they liked. Refused unread, the
// stranger must have the helper tool hold next to nothing, see every one of
// their connections dropped within its deadlines, and take nothing from
// root's own request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "peers/helper-tool/testing/HelperToolFloods.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "testing/BuildSpeed.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/HelperToolPlay.h"

namespace hostile {
namespace {

constexpr size_t kConnections = 400;
// Far past what the helper tool needs of its own for this; a sanitizer
// build's allocator keeps more resident.
constexpr size_t kMostGrowth = 32 << 20;

}  // namespace

void PlayUnfinishedRequestFlood(HostileRoot& root) {
  const testing_support::HelperToolStopper stopper(root.path());
  ASSERT_TRUE(StartHelperTool(root));
  const std::string installer = RootsInstaller(root);
  const pid_t helper = testing_support::HelperToolPid(root.path());
  const size_t before = testing_support::StatusBytes(helper, "VmRSS");
  const std::string socket = testing_support::HelperToolSocket(root.path());
  const int leftOpen = testing_support::RunAs(root.stranger(), [&] {
    std::vector<platform::ScopedFd> held =
        testing_support::SendUnfinishedRequests(socket, kConnections, std::chrono::seconds(20));
    return static_cast<int>(
        std::min<size_t>(testing_support::LeftOpen(held, std::chrono::seconds(30)), 100));
  });
  EXPECT_EQ(leftOpen, 0) << "connections the helper tool never dropped";
  const size_t peak = testing_support::StatusBytes(helper, "VmHWM");
  EXPECT_LT(peak, before + kMostGrowth * testing_support::kBuildSlowdown)
      << "the helper tool went from " << before << " to " << peak << " bytes resident";
  EXPECT_TRUE(
      RootServedWithin(root, installer, testing_support::ForThisBuild(std::chrono::seconds(5))))
      << "root's own request was not answered";
}

}  // namespace hostile
