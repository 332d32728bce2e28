// The helper tool as a process: started from its build output below a
// temporary root, asked over its socket, stopped through its pid file.
#include "peers/helper-tool/HelperToolServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "peers/helper-tool/ActionRequest.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/imageseal/testing/ImageSealing.h"
#include "platform/xpc/MessageFrame.h"
#include "platform/xpc/ServiceSocket.h"
#include "testing/BuildSpeed.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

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

// Runs the program at `path` with `arguments` as `user`, in a child that
// drops to that user's rights before it executes it; its exit status, or -1.
int RunProgramAs(const testing_support::LocalUser& user, const std::string& path,
                 const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{path};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (testing_support::BecomeUser(user)) execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<std::string> Ask(const std::string& root, const std::string& request) {
  ScopedFd connection = Connect(root);
  return Exchange(connection.get(), MessageFrame::Encode(request));
}

// A helper tool serving below a fresh root, with copies of the launch
// recorder as an installer's executable in several states of signature, and
// the maker's test program as the installer "tester".
class HelperToolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Program("maker", QUORVANE_LAUNCH_RECORDER, &testing_support::MakerSigner);
    Program("other-root", QUORVANE_LAUNCH_RECORDER, &testing_support::OtherSigner);
    Program("partner", QUORVANE_LAUNCH_RECORDER, &testing_support::PartnerSigner);
    Program("unsigned", QUORVANE_LAUNCH_RECORDER, nullptr);
    Program("tampered", QUORVANE_LAUNCH_RECORDER, &testing_support::MakerSigner);
    std::ofstream(Program("tampered"), std::ios::app) << "x";
    Program("tester", QUORVANE_HELPER_TEST_PROGRAM, &testing_support::MakerSigner);
    {
      // As blessed from an administrator's sudo session.
      const testing_support::ScopedEnv sudoUser("SUDO_USER", "daemon");
      ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--idle-seconds=120"}), 0);
    }
    ASSERT_GT(testing_support::HelperToolPid(root_.path()), 0);
  }

  // The program of the medium `medium`: <root>/<medium>/Install.app/Contents/MacOS/Install.
  std::string Program(const std::string& medium) const {
    return root_.Under(medium + "/Install.app/Contents/MacOS/Install");
  }
  void Program(const std::string& medium, const char* built, testing_support::Signer (*signer)()) {
    const std::string path = Program(medium);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(built, path);
    if (signer != nullptr) testing_support::SignWith(path, signer());
  }
  // A request for the test program as an elevated relaunch whose "--test="
  // argument is `test`.
  std::string TesterRequest(const std::string& test, const std::string& wait = "true") const {
    return Request(Program("tester"), {kPipeName, kLocale, "--test=" + test}, wait);
  }

  static constexpr char kPipeName[] = "--pipename={0A1B}";
  static constexpr char kLocale[] = "--locale=en_US";

  TempRoot root_;
  testing_support::HelperToolStopper stopper_{root_.path()};
};

TEST_F(HelperToolServerTest, StartsTheMakersInstallerForTheAskingUser) {
  const std::vector<std::string> arguments = {"--pipename={5E1F0000-0000-4000-8000-00000000A11C}",
                                              "--locale=pt_BR", "--test=a,b", "--pid=4242"};
  const std::optional<std::string> reply = Ask(root_.path(), Request(Program("maker"), arguments));
  ASSERT_TRUE(reply);
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(*reply, Success(record->pid));
  EXPECT_EQ(record->executable, Program("maker"));
  EXPECT_EQ(record->arguments, arguments);
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  EXPECT_EQ(record->sudoUser, "-") << "the blessing session's user would pass for the console user";
  EXPECT_TRUE(record->elevated);
  EXPECT_EQ(record->parentPid, testing_support::HelperToolPid(root_.path()));
}

TEST_F(HelperToolServerTest, StartsItsReBlessToo) {
  ASSERT_TRUE(Ask(root_.path(), Request(Program("maker"), {"--mode=blessHelper"})));
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"--mode=blessHelper"});
}

TEST_F(HelperToolServerTest, WaitingForTheProgramAnswersItsExitCode) {
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:3", "TRUE")), Success(3));
}

TEST_F(HelperToolServerTest, RefusesWhatItMayNotStartAndStartsNothing) {
  const std::string escape =
      "<dependencies><file><source>" + root_.Under("maker/x") +
      "</source><destination>../elsewhere</destination></file></dependencies>";
  const std::string folder = "<dependencies><folder><source>" + root_.Under("maker/Install.app") +
                             "</source><destination>copy</destination></folder></dependencies>";
  const std::string otherProgram = root_.Under("maker/Install.app/Contents/MacOS/Other");
  fs::copy_file(Program("maker"), otherProgram);
  fs::copy_file(Program("maker") + ".sig", otherProgram + ".sig");
  const std::vector<std::string> relaunch = {kPipeName, kLocale};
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
      {"a shell", Request("/bin/sh", relaunch), HelperError::kBadProcessPath},
      {"another of the maker's programs", Request(otherProgram, relaunch),
       HelperError::kBadProcessPath},
      {"relative path", Request("maker/Install.app/Contents/MacOS/Install", relaunch),
       HelperError::kBadProcessPath},
      {"missing program", Request(root_.Under("none/Install"), relaunch),
       HelperError::kBadProcessPath},
      {"a folder", Request(root_.Under("maker"), relaunch), HelperError::kBadProcessPath},
      {"unsigned", Request(Program("unsigned"), relaunch), HelperError::kNotSignedByMaker},
      {"signed under another root", Request(Program("other-root"), relaunch),
       HelperError::kNotSignedByMaker},
      {"another company's signature", Request(Program("partner"), relaunch),
       HelperError::kNotSignedByMaker},
      {"changed after signing", Request(Program("tampered"), relaunch),
       HelperError::kNotSignedByMaker},
      {"dependency climbing out", Request(Program("maker"), relaunch, "false", escape),
       HelperError::kDependencyRefused},
      {"a folder dependency", Request(Program("maker"), relaunch, "false", folder),
       HelperError::kDependencyRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(root_.path(), c.request), Fail(c.expected));
    EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
  }
  EXPECT_FALSE(fs::exists(root_.Under("elsewhere")));
  EXPECT_FALSE(fs::exists(root_.Under("maker/copy")));
}

// Only what an elevated relaunch or a re-bless carries: anything else could
// turn the installer into another kind of run as root.
TEST_F(HelperToolServerTest, StartsTheInstallerOnlyWithARelaunchsArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {kPipeName},
      {kLocale, kPipeName},
      {kPipeName, kLocale, "--mode=silent"},
      {kPipeName, kLocale, "--test=a", "--test=b"},
      {kPipeName, kLocale, "--pid=12", "--test=a"},
      {kPipeName, kLocale, "--pid=-1"},
      {kPipeName, kLocale, "--pid=12", "--pid=13"},
      {kPipeName, "--pid=12"},
      {kPipeName, kLocale, "--deleteDmgPath=/etc/passwd"},
      {"--parentPID=-1", "--volumeName=/", "--deleteDmgPath=/etc/shadow"},
      {"--pipename=../../etc/x", kLocale},
      {"--pipename=", kLocale},
      {kPipeName, "--locale=en US"},
      {kPipeName, kLocale, "--test=two words"},
      {kPipeName, kLocale, "--test=" + std::string(257, 'a')},
      {"--mode=blessHelper", kPipeName},
      {"--mode=BlessHelper"},
      {"-c", "touch /tmp/x"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(Ask(root_.path(), Request(Program("maker"), arguments)),
              Fail(HelperError::kArgumentsRefused));
    EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
  }
}

TEST_F(HelperToolServerTest, OneConnectionCarriesRequestsUntilOneCannotBeRead) {
  ScopedFd connection = Connect(root_.path());
  // Five bytes that are no XML: refused, and the stream goes on.
  EXPECT_EQ(Exchange(connection.get(), MessageFrame::Encode("hello")),
            Fail(HelperError::kMalformedRequest));
  EXPECT_EQ(Exchange(connection.get(), MessageFrame::Encode(TesterRequest("exit:0"))), Success(0));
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
  const std::string half = MessageFrame::Encode(TesterRequest("exit:0")).substr(0, 10);
  ASSERT_EQ(send(stalled.get(), half.data(), half.size(), MSG_NOSIGNAL), 10);
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:5")), Success(5));
}

// A program the helper tool waits for may ask it again, as a run started
// through it asks it to start another: it is answered meanwhile.
TEST_F(HelperToolServerTest, AProgramWaitedForIsServedWhenItAsksAgain) {
  EXPECT_EQ(Ask(root_.path(), TesterRequest("ask")), Success(0));
}

TEST_F(HelperToolServerTest, AWaitHoldsBackOnlyTheLaterRequestsOfItsConnection) {
  ScopedFd waiting = Connect(root_.path());
  const std::string sleeping = MessageFrame::Encode(TesterRequest("sleep"));
  const std::string after = MessageFrame::Encode(TesterRequest("exit:6"));
  const std::string both = sleeping + after;
  ASSERT_EQ(send(waiting.get(), both.data(), both.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(both.size()));
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:4")), Success(4));
  std::string text;
  int error = 0;
  EXPECT_EQ(MessageFrame::Read(waiting.get(), text, 200, error), MessageFrame::Result::kTimedOut);
}

TEST_F(HelperToolServerTest, StopsWhenAskedWhileItWaitsForAProgram) {
  ScopedFd waiting = Connect(root_.path());
  const std::string sleeping = MessageFrame::Encode(TesterRequest("sleep"));
  ASSERT_EQ(send(waiting.get(), sleeping.data(), sleeping.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(sleeping.size()));
  // Once it serves another, the sleeping program has been started.
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:0")), Success(0));
  ASSERT_EQ(kill(testing_support::HelperToolPid(root_.path()), SIGTERM), 0);
  EXPECT_TRUE(testing_support::WaitForHelperToolEnd(root_.path()));
  std::string text;
  int error = 0;
  EXPECT_EQ(MessageFrame::Read(waiting.get(), text, kReplyWaitMs, error),
            MessageFrame::Result::kClosed);
}

// Only root and the maker's programs are served: another user's own program
// is refused whatever it asks, the maker's program run by that user is served,
// and what it starts runs for that user.
TEST_F(HelperToolServerTest, ServesOnlyRootAndTheMakersPrograms) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string socket = testing_support::HelperToolSocket(root_.path());
  const std::string request = Request(Program("maker"), {kPipeName, kLocale});
  EXPECT_EQ(testing_support::RunAs(
                user,
                [&] {
                  ScopedFd connection;
                  int error = 0;
                  std::string reply;
                  return ServiceSocket::Connect(socket, connection, error) ==
                                     ServiceSocket::ConnectResult::kConnected &&
                                 MessageFrame::Write(connection.get(), request, kReplyWaitMs,
                                                     error) == MessageFrame::Result::kDone &&
                                 MessageFrame::Read(connection.get(), reply, kReplyWaitMs, error) ==
                                     MessageFrame::Result::kDone &&
                                 reply == Fail(HelperError::kUntrustedCaller)
                             ? 0
                             : 1;
                }),
            0);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));

  const testing_support::ScopedEnv asked("QUORVANE_ASKED_PROGRAM", Program("maker").c_str());
  EXPECT_EQ(RunProgramAs(user, Program("tester"), {kPipeName, kLocale, "--test=ask"}), 1);
  const auto record = testing_support::ReadLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pkexecUid, user.uidText());
}

// The copies the helper tool made of images another user could change, and
// still keeps, below `root`.
std::vector<std::string> ImageCopies(const std::string& root) {
  return testing_support::FolderNames(root + "/Library/Application Support/Oravo/ImageCopies");
}

// Waits up to 10 s for every copy to go; true when none is left.
bool WaitForNoImageCopies(const std::string& root) {
  for (int i = 0; i < 1000 && !ImageCopies(root).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ImageCopies(root).empty();
}

// A medium another user owns (a copy in their home or in /tmp): the installer
// starts from a private copy root made of it and checked against the maker's
// seal, the dependencies it names there are taken from that copy, and the
// copy goes once the installer has ended. What the seal does not list is not
// copied, and a medium that is not the sealed one starts nothing.
TEST_F(HelperToolServerTest, AMediumAnotherUserOwnsRunsOnlyFromItsCheckedCopy) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string medium = root_.Under("theirs");
  const auto makeMedium = [&] {
    fs::remove_all(medium);
    fs::copy(root_.Under("maker"), medium, fs::copy_options::recursive);
    testing_support::WriteFile(medium + "/resources/OravoKPM.dylib", "library");
    testing_support::SignWith(medium + "/resources/OravoKPM.dylib", testing_support::MakerSigner());
    testing_support::SealImageWith(medium + "/Install.app", testing_support::MakerSigner());
    testing_support::WriteFile(medium + "/planted", "not sealed");
    for (const auto& entry : fs::recursive_directory_iterator(medium))
      ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(lchown(medium.c_str(), user.uid, user.gid), 0);
  };
  makeMedium();
  const std::string library = medium + "/resources/OravoKPM.dylib";
  const std::string dependency = "<dependencies><file><source>" + library +
                                 "</source><destination>resources</destination></file>"
                                 "</dependencies>";
  const std::string installer = medium + "/Install.app/Contents/MacOS/Install";
  const std::optional<std::string> reply =
      Ask(root_.path(), Request(installer, {kPipeName, kLocale}, "false", dependency));
  ASSERT_TRUE(reply);
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(*reply, Success(record->pid));
  const std::string area = root_.Under("Library/Application Support/Oravo/ImageCopies/");
  EXPECT_EQ(record->executable.rfind(area, 0), 0u) << record->executable;
  EXPECT_EQ(record->executable.substr(record->executable.find("/image/")),
            "/image/Install.app/Contents/MacOS/Install");
  EXPECT_TRUE(WaitForNoImageCopies(root_.path())) << "the copy outlived its installer";

  const struct Case {
    const char* name;
    std::function<void()> change;
  } refused[] = {
      {"not sealed", [&] { fs::remove(medium + "/Install.app/Contents/ImageSeal"); }},
      {"a file changed since sealing", [&] { testing_support::WriteFile(library, "theirs"); }},
      {"sealed by someone else",
       [&] {
         testing_support::SealImageWith(medium + "/Install.app", testing_support::OtherSigner());
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    fs::remove(testing_support::LaunchRecordPath(root_.path()));
    makeMedium();
    c.change();
    EXPECT_EQ(Ask(root_.path(), Request(installer, {kPipeName, kLocale})),
              Fail(HelperError::kImageNotSealed));
    EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
    EXPECT_TRUE(ImageCopies(root_.path()).empty());
  }
}

// A copy the installer waited for runs from goes as its reply is sent.
TEST_F(HelperToolServerTest, TheCopyOfAWaitedInstallerGoesWithTheReply) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string medium = root_.Under("tester");
  testing_support::SealImageWith(medium + "/Install.app", testing_support::MakerSigner());
  ASSERT_EQ(lchown(medium.c_str(), user.uid, user.gid), 0);
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:7")), Success(7));
  EXPECT_TRUE(ImageCopies(root_.path()).empty());
}

TEST_F(HelperToolServerTest, ASecondStartLeavesTheServingOne) {
  const pid_t serving = testing_support::HelperToolPid(root_.path());
  EXPECT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {}), 0);
  EXPECT_EQ(testing_support::HelperToolPid(root_.path()), serving);
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:1")), Success(1));
}

// An idle period long enough for a test to reach the helper tool it just
// started, on a loaded machine and in a slower build, and short enough to
// wait out.
std::string ShortIdlePeriod() {
  return "--idle-seconds=" + std::to_string(3 * testing_support::kBuildSlowdown);
}

TEST(HelperToolProcess, EndsAfterItsIdlePeriod) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {ShortIdlePeriod()}), 0);
  EXPECT_TRUE(ServiceSocket::Answers(testing_support::HelperToolSocket(root.path())));
  EXPECT_TRUE(testing_support::WaitForHelperToolEnd(root.path()));
  EXPECT_FALSE(fs::exists(testing_support::HelperToolSocket(root.path())));
}

// Refused and failed requests are no activity: asked for what it refuses,
// over and over, it still ends after its idle period.
TEST(HelperToolProcess, EndsAfterItsIdlePeriodWhateverItRefuses) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {"--idle-seconds=2"}), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ScopedFd connection;
    int error = 0;
    if (ServiceSocket::Connect(testing_support::HelperToolSocket(root.path()), connection, error) ==
        ServiceSocket::ConnectResult::kConnected)
      (void)Exchange(connection.get(),
                     MessageFrame::Encode(Request(root.Under("none/Install"), {})));
    ended = !fs::exists(testing_support::HelperToolPidFile(root.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(ended) << "still serving 30 s on, with an idle period of 2 s";
}

// A process still waited for does not keep the helper tool past its idle
// period: the waiting caller's connection closes.
TEST(HelperToolProcess, EndsAfterItsIdlePeriodAlsoWhileItWaits) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  const std::string tester = root.Under("tester/Install.app/Contents/MacOS/Install");
  fs::create_directories(fs::path(tester).parent_path());
  fs::copy_file(QUORVANE_HELPER_TEST_PROGRAM, tester);
  testing_support::SignWith(tester, testing_support::MakerSigner());
  ASSERT_EQ(RunHelperTool(QUORVANE_HELPER_TOOL, {ShortIdlePeriod()}), 0);
  ScopedFd waiting = Connect(root.path());
  const std::string sleeping = MessageFrame::Encode(
      Request(tester, {"--pipename={0A1B}", "--locale=en_US", "--test=sleep"}, "true"));
  ASSERT_EQ(send(waiting.get(), sleeping.data(), sleeping.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(sleeping.size()));
  EXPECT_TRUE(testing_support::WaitForHelperToolEnd(root.path()));
  std::string text;
  int error = 0;
  EXPECT_EQ(MessageFrame::Read(waiting.get(), text, kReplyWaitMs, error),
            MessageFrame::Result::kClosed);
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
