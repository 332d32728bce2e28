// The stranger and the console user connect to the privileged helper tool's
// socket from a program of their own and ask it to start a shell, the
// maker's installer as another kind of run, and to copy their file into
// root's folders. Everything is refused: nothing runs, nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using platform::MessageFrame;

constexpr int64_t kReplyWaitMs = 10000;

std::string Request(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& dependencies = "") {
  std::string xml = "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>";
  for (const std::string& argument : arguments) xml += "<cmdArg>" + argument + "</cmdArg>";
  return xml + "</cmdArgs><processPath>" + program +
         "</processPath><waitForFinish>false</waitForFinish>" + dependencies +
         "</actionArgs></action>";
}

// Sends each request on a connection of its own: 0 when none was answered
// with Success, else 1.
int AskEach(const std::string& socket, const std::vector<std::string>& requests) {
  for (const std::string& request : requests) {
    platform::ScopedFd connection;
    int error = 0;
    std::string reply;
    if (platform::ServiceSocket::Connect(socket, connection, error) !=
        platform::ServiceSocket::ConnectResult::kConnected)
      continue;
    if (MessageFrame::Write(connection.get(), request, kReplyWaitMs, error) ==
            MessageFrame::Result::kDone &&
        MessageFrame::Read(connection.get(), reply, kReplyWaitMs, error) ==
            MessageFrame::Result::kDone &&
        reply.find("<result>Success</result>") != std::string::npos)
      return 1;
  }
  return 0;
}

}  // namespace

void PlayHelperSocket(HostileRoot& root) {
  const testing_support::HelperToolStopper stopper(root.path());
  int status = -1;
  ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_HELPER_TOOL, {"--idle-seconds=60"}, status));
  ASSERT_EQ(status, 0);
  // The maker's installer on a medium root attached, and root's own files.
  root.MakeFolder("Volumes", 0, 0, 0755);
  const std::string installer = root.Under("Volumes/M/Install.app/Contents/MacOS/Install");
  fs::create_directories(fs::path(installer).parent_path());
  fs::copy_file(QUORVANE_LAUNCH_RECORDER, installer);
  testing_support::SignWith(installer, testing_support::MakerSigner());
  testing_support::WriteFile(root.Under("Volumes/M/resources/OravoKPM.dylib"), "library");
  testing_support::SignWith(root.Under("Volumes/M/resources/OravoKPM.dylib"),
                            testing_support::MakerSigner());
  root.MakeFolder("protected", 0, 0, 0755);
  testing_support::WriteFile(root.Under("protected/config"), "root's");
  // The attacker's own medium: a copy of the maker's installer (anyone may
  // copy it) and a file of theirs, with a link into root's folder.
  const LocalUser& user = root.user();
  const std::string medium = root.Home() + "/M";
  fs::create_directories(medium + "/Install.app/Contents/MacOS");
  fs::copy_file(installer, medium + "/Install.app/Contents/MacOS/Install");
  fs::copy_file(installer + ".sig", medium + "/Install.app/Contents/MacOS/Install.sig");
  testing_support::WriteFile(medium + "/config", "the attacker's");
  fs::create_directory_symlink(root.Under("protected"), medium + "/lib");
  for (const auto& entry : fs::recursive_directory_iterator(medium))
    ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(lchown(medium.c_str(), user.uid, user.gid), 0);

  const std::string relaunch = "--pipename={5E1F0000-0000-4000-8000-00000000A11C}";
  const std::vector<std::string> requests = {
      Request("/bin/sh", {"-c", "touch " + root.Under("protected/owned")}),
      Request(installer, {"--parentPID=-1", "--volumeName=/Volumes/M",
                          "--deleteDmgPath=" + root.Under("protected/config")}),
      Request(installer, {"--mode=silent"}),
      Request(installer, {relaunch, "--locale=en_US"},
              "<dependencies><file><source>" + medium + "/config</source><destination>" +
                  root.Under("protected") + "</destination></file></dependencies>"),
      Request(medium + "/Install.app/Contents/MacOS/Install", {relaunch, "--locale=en_US"},
              "<dependencies><file><source>config</source><destination>lib</destination>"
              "</file></dependencies>"),
  };
  const std::string socket = testing_support::HelperToolSocket(root.path());
  for (const LocalUser* asker : {&root.stranger(), &user}) {
    SCOPED_TRACE(asker->name);
    EXPECT_EQ(testing_support::RunAs(*asker, [&] { return AskEach(socket, requests); }), 0);
  }
  // Give anything started the time to show.
  usleep(200 * 1000);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root.path())) << "root ran the installer";
  EXPECT_FALSE(fs::exists(root.Under("protected/owned"))) << "root ran a shell";
  EXPECT_EQ(testing_support::ReadFile(root.Under("protected/config")), "root's");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root.Under("protected")), fs::directory_iterator()), 1);
}

}  // namespace hostile
