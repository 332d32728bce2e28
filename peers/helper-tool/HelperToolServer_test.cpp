// The helper tool as a process: started from its build output below a
// temporary root, asked over its socket, stopped through its pid file.
#include "peers/helper-tool/HelperToolServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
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
#include "peers/helper-tool/testing/HelperToolFloods.h"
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

// A caller that is not trusted is answered as soon as it is checked, before
// a byte of its request is read: one that announces a request it never
// finishes gets its refusal all the same, and its connection closes.
TEST_F(HelperToolServerTest, AnUntrustedCallerIsRefusedBeforeItsRequestIsRead) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string socket = testing_support::HelperToolSocket(root_.path());
  EXPECT_EQ(testing_support::RunAs(
                user,
                [&] {
                  ScopedFd connection;
                  int error = 0;
                  if (ServiceSocket::Connect(socket, connection, error) !=
                      ServiceSocket::ConnectResult::kConnected)
                    return 1;
                  // A request of the largest length, begun only.
                  const std::string begun("\x00\x10\x00\x00", 4);
                  std::string reply;
                  if (send(connection.get(), begun.data(), begun.size(), MSG_NOSIGNAL) != 4 ||
                      MessageFrame::Read(connection.get(), reply, kReplyWaitMs, error) !=
                          MessageFrame::Result::kDone)
                    return 2;
                  if (reply != Fail(HelperError::kUntrustedCaller)) return 3;
                  return MessageFrame::Read(connection.get(), reply, kReplyWaitMs, error) ==
                                 MessageFrame::Result::kClosed
                             ? 0
                             : 4;
                }),
            0);
}

// A request begun must arrive whole within its time: a caller who stops
// half way is dropped, and holds nothing of the helper tool's for longer.
TEST_F(HelperToolServerTest, ARequestBegunIsDroppedWhenItsRestDoesNotCome) {
  ScopedFd stalled = Connect(root_.path());
  const std::string half = MessageFrame::Encode(TesterRequest("exit:0")).substr(0, 10);
  ASSERT_EQ(send(stalled.get(), half.data(), half.size(), MSG_NOSIGNAL), 10);
  std::string text;
  int error = 0;
  EXPECT_EQ(MessageFrame::Read(stalled.get(), text, kReplyWaitMs, error),
            MessageFrame::Result::kClosed);
}

// One user's connections past their share are closed unread, whatever they
// hold; once one of theirs goes, another is served.
TEST_F(HelperToolServerTest, AUsersConnectionsPastTheirShareAreClosedUnread) {
  std::vector<ScopedFd> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(Connect(root_.path()));
    ASSERT_EQ(Exchange(held.back().get(), MessageFrame::Encode("hello")),
              Fail(HelperError::kMalformedRequest));
  }
  ScopedFd past = Connect(root_.path());
  EXPECT_EQ(Exchange(past.get(), MessageFrame::Encode(TesterRequest("exit:0"))), std::nullopt);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
  held.pop_back();
  EXPECT_EQ(Ask(root_.path(), TesterRequest("exit:2")), Success(2));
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

// While one user floods the helper tool with all they have, another user's
// genuine request is served within five seconds (in a release build): one
// who asks with the maker's program, as the installer does.
TEST_F(HelperToolServerTest, AnotherUsersFloodKeepsNoGenuineRequestWaiting) {
  testing_support::LocalUser flooder, asker;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", flooder) ||
      !testing_support::FindLocalUser("daemon", asker))
    SKIP_OUTSIDE_CI() << "needs root and the local accounts nobody and daemon";
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  const std::string socket = testing_support::HelperToolSocket(root_.path());
  // The flooder's own folder, with the maker's program grown to 40 GiB.
  const std::string theirs = root_.Under("theirs");
  const std::string huge = theirs + "/Huge.app/Contents/MacOS/Install";
  testing_support::MakeHugeCopy(Program("tester"), huge, 40LL << 30);
  for (const auto& entry : fs::recursive_directory_iterator(theirs))
    ASSERT_EQ(lchown(entry.path().c_str(), flooder.uid, flooder.gid), 0);
  ASSERT_EQ(lchown(theirs.c_str(), flooder.uid, flooder.gid), 0);
  const std::string runs = theirs + "/runs";
  testing_support::WriteFile(runs, "");
  ASSERT_EQ(chown(runs.c_str(), flooder.uid, flooder.gid), 0);
  // Each flood goes on over and over until the test ends; each counts its rounds.
  const auto counted = [&](const char* mark) { std::ofstream(runs, std::ios::app) << mark; };
  const testing_support::RunningAs unfinished(flooder, [&] {
    std::vector<ScopedFd> held =
        testing_support::SendUnfinishedRequests(socket, 100, std::chrono::milliseconds(2000));
    counted("u");
  });
  const testing_support::RunningAs many(flooder, [&] {
    std::vector<ScopedFd> held =
        testing_support::OpenConnections(socket, 1000, std::chrono::milliseconds(2000));
    counted("m");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  const testing_support::RunningAs large(flooder, [&] {
    const pid_t run = fork();
    if (run == 0) {
      execl(huge.c_str(), huge.c_str(), kPipeName, kLocale, "--test=ask", nullptr);
      _exit(127);
    }
    int status = 0;
    if (run > 0) (void)waitpid(run, &status, 0);
    counted("h");
  });
  ASSERT_TRUE(unfinished.started() && many.started() && large.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto flooding = [&] {
    const std::string marks = testing_support::ReadFile(runs);
    return marks.find('u') != std::string::npos && marks.find('m') != std::string::npos &&
           marks.find('h') != std::string::npos;
  };
  while (!flooding() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(flooding()) << "the floods never got going";

  // The asker's own run of the maker's program asks for itself as an
  // elevated relaunch and waits for it (exit 0 once it was answered).
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgramAs(asker, Program("tester"), {kPipeName, kLocale, "--test=ask"}), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, testing_support::ForThisBuild(std::chrono::seconds(5)))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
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

// Out of descriptors, the helper tool waits for one to be free instead of
// trying again at once, and serves once one is.
TEST(HelperToolProcess, OutOfDescriptorsItWaitsInsteadOfSpinning) {
  TempRoot root;
  testing_support::HelperToolStopper stopper(root.path());
  const std::string tester = root.Under("tester/Install.app/Contents/MacOS/Install");
  fs::create_directories(fs::path(tester).parent_path());
  fs::copy_file(QUORVANE_HELPER_TEST_PROGRAM, tester);
  testing_support::SignWith(tester, testing_support::MakerSigner());
  // Room for a few connections beside its own descriptors.
  constexpr rlim_t kOpenFiles = 16;
  ASSERT_EQ(testing_support::RunWithDescriptorLimit(QUORVANE_HELPER_TOOL, {"--idle-seconds=120"},
                                                    kOpenFiles),
            0);
  const pid_t helper = testing_support::HelperToolPid(root.path());
  const std::string socket = testing_support::HelperToolSocket(root.path());
  std::vector<ScopedFd> held =
      testing_support::OpenConnections(socket, kOpenFiles, std::chrono::seconds(10));
  ASSERT_EQ(held.size(), kOpenFiles);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testing_support::OpenDescriptors(helper) < kOpenFiles - 1 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(testing_support::OpenDescriptors(helper), kOpenFiles - 1) << "never out of descriptors";
  // Its CPU time over a second it can accept nothing in.
  const long before = testing_support::CpuTicks(helper);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long spent = testing_support::CpuTicks(helper) - before;
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 5) << "it spun for " << spent << " ticks of a second";
  held.clear();
  ScopedFd connection;
  int error = 0;
  ASSERT_EQ(ServiceSocket::Connect(socket, connection, error),
            ServiceSocket::ConnectResult::kConnected);
  EXPECT_EQ(
      Exchange(connection.get(),
               MessageFrame::Encode(Request(
                   tester, {"--pipename={0A1B}", "--locale=en_US", "--test=exit:6"}, "true"))),
      Success(6));
}

volatile sig_atomic_t g_stopServing = 0;

// A HelperToolServer with `limits` serving on a thread of this process, at
// a socket below a fresh root, stopped as the helper tool is: by a signal
// its thread takes only while it waits.
class ServingThread {
 public:
  explicit ServingThread(const HelperToolServer::Limits& limits)
      : socket_(root_.Under("helper.socket")) {
    ScopedFd listener;
    int error = 0;
    EXPECT_TRUE(ServiceSocket::Listen(socket_, listener, error)) << error;
    struct sigaction action {};
    action.sa_handler = [](int) { g_stopServing = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([listener = std::move(listener), limits]() mutable {
      sigset_t stops, waitMask;
      sigemptyset(&stops);
      sigaddset(&stops, SIGUSR1);
      pthread_sigmask(SIG_BLOCK, &stops, &waitMask);
      sigdelset(&waitMask, SIGUSR1);
      HelperToolServer(std::move(listener), std::chrono::seconds(600), limits)
          .Run(waitMask, g_stopServing);
    });
  }
  ~ServingThread() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
    g_stopServing = 0;
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  ScopedFd Connect() const {
    ScopedFd connection;
    int error = 0;
    EXPECT_EQ(ServiceSocket::Connect(socket_, connection, error),
              ServiceSocket::ConnectResult::kConnected);
    return connection;
  }

 private:
  TempRoot root_;
  const std::string socket_;
  struct sigaction previous_ {};
  std::thread thread_;
};

// Connections past a cap are closed unread; once one goes, another is served.
TEST(HelperToolServerLimits, ConnectionsPastACapAreClosedUnread) {
  struct Case {
    const char* name;
    size_t connections;
    size_t connectionsPerUser;
    size_t served;
  };
  const Case cases[] = {
      {"all users' connections", 3, 8, 3},
      {"one user's connections", 64, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperToolServer::Limits limits;
    limits.connections = c.connections;
    limits.connectionsPerUser = c.connectionsPerUser;
    const ServingThread serving(limits);
    std::vector<ScopedFd> held;
    for (size_t i = 0; i < c.served; ++i) {
      held.push_back(serving.Connect());
      ASSERT_EQ(Exchange(held.back().get(), MessageFrame::Encode("hello")),
                Fail(HelperError::kMalformedRequest));
    }
    ScopedFd past = serving.Connect();
    EXPECT_EQ(Exchange(past.get(), MessageFrame::Encode("hello")), std::nullopt);
    held.pop_back();
    ScopedFd again = serving.Connect();
    EXPECT_EQ(Exchange(again.get(), MessageFrame::Encode("hello")),
              Fail(HelperError::kMalformedRequest));
  }
}

// A caller who asks and never takes the replies is dropped once one waits
// past its time, and holds up nobody else meanwhile.
TEST(HelperToolServerLimits, AReplyNotTakenInTimeClosesItsConnectionAlone) {
  HelperToolServer::Limits limits;
  limits.replyWrite = std::chrono::milliseconds(200);
  const ServingThread serving(limits);
  ScopedFd greedy = serving.Connect();
  const std::string request = MessageFrame::Encode("hello");
  // Asks until the helper tool stops taking requests from it, then closes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    if (send(greedy.get(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
      continue;
    closed = errno == EPIPE || errno == ECONNRESET;
    if (errno == EAGAIN) {
      ScopedFd other = serving.Connect();
      ASSERT_EQ(Exchange(other.get(), request), Fail(HelperError::kMalformedRequest));
      pollfd entry{greedy.get(), POLLOUT, 0};
      (void)poll(&entry, 1, 100);
    }
  }
  EXPECT_TRUE(closed) << "still taking requests after a minute of replies left unread";
}

}  // namespace
