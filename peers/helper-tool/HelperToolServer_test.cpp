// The helper tool as a process: started from its build output below a
// temporary root, asked over its socket, stopped through its pid file.
#include "peers/helper-tool/HelperToolServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/testing/TempRoot.h"
#include "foundation/utils/testing/TestFiles.h"
#include "foundation/utils/testing/TestSigners.h"
#include "peers/helper-tool/ActionRequest.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"

namespace {

namespace fs = std::filesystem;
using platform::MessageFrame;
using platform::ScopedFd;
using platform::ServiceSocket;
using testing_support::TempRoot;

constexpr int64_t kReplyWaitMs = 20000;

std::string Success(long code) {
  return "<output><result>Success</result><retCode>" + std::to_string(code) + "</retCode></output>";
}

std::string Fail(HelperError error) {
  return "<output><result>Fail</result><errCode>" + std::to_string(static_cast<int>(error)) +
         "</errCode></output>";
}

std::string Request(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& wait = "false", const std::string& dependencies = "") {
  std::string xml = "<action><actionType>createProcess</actionType><actionArgs><cmdArgs>";
  for (const std::string& argument : arguments) xml += "<cmdArg>" + argument + "</cmdArg>";
  xml += "</cmdArgs><processPath>" + path + "</processPath><waitForFinish>" + wait +
         "</waitForFinish>" + dependencies + "</actionArgs></action>";
  return xml;
}

int RunHelperTool(const std::string& path, const std::vector<std::string>& arguments) {
  int status = -1;
  if (!KIVOUtils::ChildProcess::Run(path, arguments, status)) return -1;
  return status;
}

ScopedFd Connect(const std::string& root) {
  ScopedFd connection;
  int error = 0;
  EXPECT_EQ(ServiceSocket::Connect(testing_support::HelperToolSocket(root), connection, error),
            ServiceSocket::ConnectResult::kConnected);
  return connection;
}

// Sends `bytes` as they are and reads one reply; empty when none came.
std::optional<std::string> Exchange(int fd, const std::string& bytes) {
  int error = 0;
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    return std::nullopt;
  std::string reply;
  if (MessageFrame::Read(fd, reply, kReplyWaitMs, error) != MessageFrame::Result::kDone)
    return std::nullopt;
  return reply;
}

std::optional<std::string> Ask(const std::string& root, const std::string& request) {
  ScopedFd connection = Connect(root);
  return Exchange(connection.get(), MessageFrame::Encode(request));
}

// A helper tool serving below a fresh root, with copies of the launch
// recorder as an installer's executable in several states of signature.
class HelperToolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Program("maker", &testing_support::MakerSigner);
    Program("other-root", &testing_support::OtherSigner);
    Program("partner", &testing_support::PartnerSigner);
    Program("unsigned", nullptr);
    Program("tampered", &testing_support::MakerSigner);
    std::ofstream(Program("tampered"), std::ios::app) << "x";
    ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--idle-seconds=120"}), 0);
    ASSERT_GT(testing_support::HelperToolPid(root_.path()), 0);
  }

  // The program of the medium `medium`: <root>/<medium>/Install.app/Contents/MacOS/Install.
  std::string Program(const std::string& medium) const {
    return root_.Under(medium + "/Install.app/Contents/MacOS/Install");
  }
  void Program(const std::string& medium, testing_support::Signer (*signer)()) {
    const std::string path = Program(medium);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QUORVANE_LAUNCH_RECORDER, path);
    if (signer != nullptr) testing_support::SignWith(path, signer());
  }

  TempRoot root_;
  testing_support::HelperToolStopper stopper_{root_.path()};
};

TEST_F(HelperToolServerTest, StartsTheMakersProgramForTheAskingUser) {
  const std::vector<std::string> arguments = {"--pipename={0A1B}", "--locale=en_US", "two words",
                                              ""};
  const std::optional<std::string> reply = Ask(root_.path(), Request(Program("maker"), arguments));
  ASSERT_TRUE(reply);
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(*reply, Success(record->pid));
  EXPECT_EQ(record->executable, Program("maker"));
  EXPECT_EQ(record->arguments, arguments);
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  EXPECT_TRUE(record->elevated);
  EXPECT_EQ(record->parentPid, testing_support::HelperToolPid(root_.path()));
}

TEST_F(HelperToolServerTest, WaitingForTheProgramAnswersItsExitCode) {
  EXPECT_EQ(Ask(root_.path(), Request(Program("maker"), {"--exit=3"}, "TRUE")), Success(3));
  EXPECT_TRUE(testing_support::ReadLaunchRecord(root_.path()));
}

TEST_F(HelperToolServerTest, RefusesWhatItMayNotStartAndStartsNothing) {
  const std::string escape =
      "<dependencies><file><source>" + root_.Under("maker/x") +
      "</source><destination>../elsewhere</destination></file></dependencies>";
  struct Case {
    const char* name;
    std::string request;
    HelperError expected;
  };
  const Case cases[] = {
      {"not XML", "run " + Program("maker"), HelperError::kMalformedRequest},
      {"binary bytes", std::string("\xff\xfe\0<\x01", 5), HelperError::kMalformedRequest},
      {"another action",
       "<action><actionType>removeFile</actionType><actionArgs><processPath>" + Program("maker") +
           "</processPath></actionArgs></action>",
       HelperError::kUnsupportedAction},
      {"relative path", Request("maker/Install.app/Contents/MacOS/Install", {}),
       HelperError::kBadProcessPath},
      {"missing program", Request(root_.Under("none/Install"), {}), HelperError::kBadProcessPath},
      {"a folder", Request(root_.Under("maker"), {}), HelperError::kBadProcessPath},
      {"unsigned", Request(Program("unsigned"), {}), HelperError::kNotSignedByMaker},
      {"signed under another root", Request(Program("other-root"), {}),
       HelperError::kNotSignedByMaker},
      {"another company's signature", Request(Program("partner"), {}),
       HelperError::kNotSignedByMaker},
      {"changed after signing", Request(Program("tampered"), {}), HelperError::kNotSignedByMaker},
      {"dependency climbing out", Request(Program("maker"), {}, "false", escape),
       HelperError::kDependencyRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(root_.path(), c.request), Fail(c.expected));
    EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
  }
}

TEST_F(HelperToolServerTest, OneConnectionCarriesRequestsUntilOneCannotBeRead) {
  ScopedFd connection = Connect(root_.path());
  // Five bytes that are no XML: refused, and the stream goes on.
  EXPECT_EQ(Exchange(connection.get(), MessageFrame::Encode("hello")),
            Fail(HelperError::kMalformedRequest));
  EXPECT_EQ(Exchange(connection.get(),
                     MessageFrame::Encode(Request(Program("maker"), {"--exit=0"}, "true"))),
            Success(0));
  // A length past the limit: refused, and the stream cannot be followed further.
  std::string tooLong = MessageFrame::Encode("x");
  tooLong[0] = '\x7f';
  EXPECT_EQ(Exchange(connection.get(), tooLong), Fail(HelperError::kMalformedRequest));
  std::string text;
  int error = 0;
  EXPECT_EQ(MessageFrame::Read(connection.get(), text, kReplyWaitMs, error),
            MessageFrame::Result::kClosed);
}

TEST_F(HelperToolServerTest, AStalledClientHoldsNoOtherBack) {
  ScopedFd stalled = Connect(root_.path());
  const std::string half = MessageFrame::Encode(Request(Program("maker"), {})).substr(0, 10);
  ASSERT_EQ(send(stalled.get(), half.data(), half.size(), MSG_NOSIGNAL), 10);
  EXPECT_EQ(Ask(root_.path(), Request(Program("maker"), {"--exit=5"}, "true")), Success(5));
}

TEST_F(HelperToolServerTest, ASecondStartLeavesTheServingOne) {
  const pid_t serving = testing_support::HelperToolPid(root_.path());
  EXPECT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {}), 0);
  EXPECT_EQ(testing_support::HelperToolPid(root_.path()), serving);
  EXPECT_EQ(Ask(root_.path(), Request(Program("maker"), {"--exit=1"}, "true")), Success(1));
}

TEST(HelperToolProcess, EndsAfterItsIdlePeriod) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--idle-seconds=1"}), 0);
  EXPECT_TRUE(ServiceSocket::Answers(testing_support::HelperToolSocket(root.path())));
  EXPECT_TRUE(testing_support::WaitForHelperToolEnd(root.path()));
  EXPECT_FALSE(fs::exists(testing_support::HelperToolSocket(root.path())));
}

TEST(HelperToolProcess, BlessInstallsTheSignedCopyAndServesFromIt) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  const std::string bundled =
      root.Under("M/Install.app/Contents/Library/LaunchServices/com.oravo.oqv.installer.v2");
  fs::create_directories(fs::path(bundled).parent_path());
  fs::copy_file(QUORVANE_HELPER_TOOL, bundled);
  fs::copy_file(std::string(QUORVANE_HELPER_TOOL) + ".sig", bundled + ".sig");
  ASSERT_EQ(RunHelperTool(bundled, {"--bless", "--idle-seconds=120"}), 0);
  const std::string installed = testing_support::InstalledHelperTool(root.path());
  EXPECT_EQ(testing_support::ReadFile(installed), testing_support::ReadFile(bundled));
  const pid_t pid = testing_support::HelperToolPid(root.path());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::path(installed));
}

TEST(HelperToolProcess, BlessRefusesAnUnsignedCopyAndBadOptions) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  const std::string bundled = root.Under("M/helper");
  fs::create_directories(root.Under("M"));
  fs::copy_file(QUORVANE_HELPER_TOOL, bundled);
  EXPECT_EQ(RunHelperTool(bundled, {"--bless"}), 1);
  EXPECT_FALSE(fs::exists(testing_support::InstalledHelperTool(root.path())));
  EXPECT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--idle-seconds=0"}), 64);
  EXPECT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--serve"}), 64);
  EXPECT_FALSE(fs::exists(testing_support::HelperToolPidFile(root.path())));
}

}  // namespace
