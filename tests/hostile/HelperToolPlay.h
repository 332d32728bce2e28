#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/helper-tool/testing/HelperToolFloods.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"
#include "tests/hostile/BoundedRun.h"
#include "tests/hostile/HostileRoot.h"

namespace hostile {

// Starts the privileged helper tool below the root, serving for a minute,
// with `openFiles` descriptors at most; true once it serves.
inline bool StartHelperTool(const HostileRoot& root, rlim_t openFiles = 1024) {
  return testing_support::RunWithDescriptorLimit(QUORVANE_HELPER_TOOL, {"--idle-seconds=60"},
                                                 openFiles) == 0 &&
         testing_support::HelperToolPid(root.path()) > 0;
}

// The maker's program as root's own installer on a medium root attached,
// which the helper tool starts in place: its path.
inline std::string RootsInstaller(const HostileRoot& root) {
  root.MakeFolder("Volumes", 0, 0, 0755);
  const std::string installer = root.Under("Volumes/R/Install.app/Contents/MacOS/Install");
  std::filesystem::create_directories(std::filesystem::path(installer).parent_path());
  std::filesystem::copy_file(QUORVANE_HELPER_TEST_PROGRAM, installer);
  testing_support::SignWith(installer, testing_support::MakerSigner());
  return installer;
}

// Whether root's own request, an elevated relaunch of `installer` that waits
// for it to exit with 5, is answered so within `bound`. Asked from a child
// killed at the bound: a connection waits on a full backlog without one.
inline bool RootServedWithin(const HostileRoot& root, const std::string& installer,
                             std::chrono::milliseconds bound) {
  const std::string socket = testing_support::HelperToolSocket(root.path());
  const std::string request =
      "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>"
      "<cmdArg>--pipename={0A1B}</cmdArg><cmdArg>--locale=en_US</cmdArg>"
      "<cmdArg>--test=exit:5</cmdArg></cmdArgs><processPath>" +
      installer + "</processPath><waitForFinish>true</waitForFinish></actionArgs></action>";
  return RunBounded({bound, 1ULL << 30}, [&] {
           platform::ScopedFd connection;
           int error = 0;
           std::string reply;
           using platform::MessageFrame;
           return platform::ServiceSocket::Connect(socket, connection, error) ==
                              platform::ServiceSocket::ConnectResult::kConnected &&
                          MessageFrame::Write(connection.get(), request, -1, error) ==
                              MessageFrame::Result::kDone &&
                          MessageFrame::Read(connection.get(), reply, -1, error) ==
                              MessageFrame::Result::kDone &&
                          reply == "<output><result>Success</result><retCode>5</retCode></output>"
                      ? 0
                      : 1;
         }) == 0;
}

}  // namespace hostile
