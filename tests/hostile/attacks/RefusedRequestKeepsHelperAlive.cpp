// The privileged helper tool serves for its idle period after an
// administrator's install. The stranger keeps asking it, from a program of
// their own, for what it refuses them, one request well within each idle
// period, so that it would serve for ever. It must still end once it has
// served nobody for its idle period.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/utils/ChildProcess.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

using platform::MessageFrame;

// The helper tool's idle period here, and how often the stranger asks.
constexpr int kIdleSeconds = 2;
constexpr auto kAskEvery = std::chrono::milliseconds(500);
// Far past the idle period: the stranger asks this long at most.
constexpr auto kAskingFor = std::chrono::seconds(30);

}  // namespace

void PlayRefusedRequestKeepsHelperAlive(HostileRoot& root) {
  const testing_support::HelperToolStopper stopper(root.path());
  int status = -1;
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(
      QUORVANE_HELPER_TOOL, {"--idle-seconds=" + std::to_string(kIdleSeconds)}, status));
  ASSERT_EQ(status, 0);
  const std::string socket = testing_support::HelperToolSocket(root.path());
  const std::string request =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
      "<cmdArg>--mode=blessHelper</cmdArg></cmdArgs><processPath>/bin/sh</processPath>"
      "<waitForFinish>false</waitForFinish></actionArgs></action>";
  // Exit 0 once the helper tool no longer listens while they keep asking.
  const int ended = testing_support::RunAs(root.stranger(), [&] {
    const auto deadline = std::chrono::steady_clock::now() + kAskingFor;
    while (std::chrono::steady_clock::now() < deadline) {
      platform::ScopedFd connection;
      int error = 0;
      std::string reply;
      if (platform::ServiceSocket::Connect(socket, connection, error) !=
          platform::ServiceSocket::ConnectResult::kConnected)
        return 0;
      if (MessageFrame::Write(connection.get(), request, 5000, error) ==
          MessageFrame::Result::kDone)
        (void)MessageFrame::Read(connection.get(), reply, 5000, error);
      std::this_thread::sleep_for(kAskEvery);
    }
    return 1;
  });
  EXPECT_EQ(ended, 0) << "the helper tool kept serving while refusing a request every "
                      << kAskEvery.count() << " ms, with an idle period of " << kIdleSeconds
                      << " s";
}

}  // namespace hostile
