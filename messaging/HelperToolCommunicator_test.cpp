/*
 * Tests the helper tool client against scripted fake helper tools and against the real helper
 * tool, all under a fresh temporary root. Pure helpers, building the createProcess request and
 * reading waitForFinish, are checked case by case without any socket. The remaining cases create a
 * communicator with a short reply wait and place a FakeHelperTool on the service socket with a
 * list of answers. Each then compares the returned status, the reply text, the requests the fake
 * received and the captured component log. Facts written under the root set the OS version and the
 * authorization prompt's outcome.
 */
#include "messaging/HelperToolCommunicator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/XMLParser.h"
#include "messaging/testing/FakeHelperTool.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/xpc/ServiceSocket.h"
#include "testing/BuildSpeed.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeHelperTool;
using testing_support::TempRoot;
using Answer = FakeHelperTool::Answer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// What the communicator leaves in `reply` whenever no reply arrives, so a match shows the request
// got no answer.
constexpr char kDefaultReply[] = "<output><result>Fail</result></output>";
// Only the exact result "Success" gives status 4; the retCode child shows that the whole reply
// text comes back, not just its result.
constexpr char kSuccessReply[] = "<output><result>Success</result><retCode>77</retCode></output>";

// Where a helper tool for `service` listens: var/run/<service>.socket under the temporary root.
std::string SocketOf(const TempRoot& root, const std::string& service) {
  return root.Under("var/run/" + service + ".socket");
}

// The socket of the current service name, the one requests go to first.
std::string CurrentSocket(const TempRoot& root) {
  return SocketOf(root, HelperToolCommunicator::kServiceName);
}

// A short reply wait keeps the time-out cases quick; the product waits 60 s.
// An answer, the real helper tool's launch too, comes well within 2 s on a
// loaded machine (and as many times that as this build is slower).
HelperToolCommunicator::Options QuickOptions(const std::string& bundle = "") {
  HelperToolCommunicator::Options options;
  options.installerBundle = bundle;
  options.replyWait = testing_support::ForThisBuild(std::chrono::milliseconds(2000));
  return options;
}

// Each test gets its own temporary root and a capture of the component's log lines, checked by
// level.
class HelperToolCommunicatorTest : public ::testing::Test {
 protected:
  // var/run must exist before a fake can bind its socket there.
  void SetUp() override { fs::create_directories(root_.Under("var/run")); }

  // True only when `message` was captured at exactly `level`; levelOf answers -1 for a line never
  // logged (see the 10.7 test), so a missing line never matches.
  bool Logged(int level, const std::string& message) const {
    return log_.levelOf(message) == level;
  }

  TempRoot root_;
  testing_support::ComponentLogCapture log_;
};

// The request must match the helper's form to the character: the declaration, two-space
// indentation, and children in the order cmdArgs, processPath, waitForFinish, dependencies.
TEST(HelperToolCommunicatorRequest, ActionRequestXmlIsTheHelpersForm) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool wait;
    Pairs files, folders;
    std::string expected;
  };
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<action>\n"
      "  <actionType>createProcess</actionType>\n  <actionArgs>\n";
  // The second case shows < and & escaped inside an argument, and files before folders. The third
  // shows an empty argument list written as <cmdArgs/>, with no dependencies element when both
  // lists are empty.
  const Case cases[] = {
      {"no dependencies",
       {"--pipename={0A}", "--locale=en_US"},
       false,
       {},
       {},
       head + "    <cmdArgs>\n      <cmdArg>--pipename={0A}</cmdArg>\n"
              "      <cmdArg>--locale=en_US</cmdArg>\n    </cmdArgs>\n"
              "    <processPath>/M/Install.app/Contents/MacOS/Install</processPath>\n"
              "    <waitForFinish>false</waitForFinish>\n  </actionArgs>\n</action>\n"},
      {"files then folders, waiting",
       {"a<b&c"},
       true,
       {{"/M/resources/OravoKPM.dylib", "resources"}},
       {{"/M/data", "d"}},
       head + "    <cmdArgs>\n      <cmdArg>a&lt;b&amp;c</cmdArg>\n    </cmdArgs>\n"
              "    <processPath>/M/Install.app/Contents/MacOS/Install</processPath>\n"
              "    <waitForFinish>true</waitForFinish>\n    <dependencies>\n"
              "      <file>\n        <source>/M/resources/OravoKPM.dylib</source>\n"
              "        <destination>resources</destination>\n      </file>\n"
              "      <folder>\n        <source>/M/data</source>\n"
              "        <destination>d</destination>\n      </folder>\n"
              "    </dependencies>\n  </actionArgs>\n</action>\n"},
      {"no arguments",
       {},
       false,
       {},
       {},
       head + "    <cmdArgs/>\n"
              "    <processPath>/M/Install.app/Contents/MacOS/Install</processPath>\n"
              "    <waitForFinish>false</waitForFinish>\n  </actionArgs>\n</action>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    // ASSERT, since a false return leaves `request` without a usable value to compare.
    ASSERT_TRUE(HelperToolCommunicator::buildActionRequest(
        "/M/Install.app/Contents/MacOS/Install", c.arguments, c.wait, c.files, c.folders, request));
    EXPECT_EQ(request, c.expected);
  }
}

// Only the text of /action/actionArgs/waitForFinish counts. Case is ignored but padding is not
// trimmed, so " true" waits the normal time, as does the element elsewhere or text that is not
// XML.
TEST(HelperToolCommunicatorRequest, OnlyATrueWaitForFinishWaitsWithoutLimit) {
  struct Case {
    const char* name;
    std::string request;
    bool expected;
  };
  // Wraps a waitForFinish value in the one path that is read.
  const auto withWait = [](const std::string& wait) {
    return "<action><actionArgs><waitForFinish>" + wait + "</waitForFinish></actionArgs></action>";
  };
  const Case cases[] = {
      {"true", withWait("true"), true},
      {"upper case", withWait("TRUE"), true},
      {"mixed case", withWait("True"), true},
      {"false", withWait("false"), false},
      {"padded", withWait(" true"), false},
      {"absent", "<action><actionArgs/></action>", false},
      {"elsewhere", "<action><waitForFinish>true</waitForFinish></action>", false},
      {"not XML", "waitForFinish=true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HelperToolCommunicator::waitsWithoutLimit(c.request), c.expected);
  }
}

// Each case sends one request to a new fake through a new communicator. "Success" gives 4, while
// "success" or "Fail" give 2 with the reply handed back. Text that is not XML also gives 2 and
// logs the parse failure. A close gives 1 and a silent fake gives 3, and both leave the default
// reply.
TEST_F(HelperToolCommunicatorTest, StatusFollowsWhatTheHelperAnswers) {
  struct Case {
    const char* name;
    Answer answer;
    int status;
    std::string reply;
    std::string logged;  // an ERROR line, or "" for none
  };
  const Case cases[] = {
      {"success", {Answer::kReply, kSuccessReply}, 4, kSuccessReply, ""},
      {"lower-case success",
       {Answer::kReply, "<output><result>success</result><retCode>1</retCode></output>"},
       2,
       "<output><result>success</result><retCode>1</retCode></output>",
       ""},
      {"fail",
       {Answer::kReply, "<output><result>Fail</result><errCode>4</errCode></output>"},
       2,
       "<output><result>Fail</result><errCode>4</errCode></output>",
       ""},
      {"not XML",
       {Answer::kReply, "done"},
       2,
       "done",
       "sendMessageToHelperToolInternal initWithXMLString failed for string done"},
      {"closed without a reply",
       {Answer::kClose, ""},
       1,
       kDefaultReply,
       "connection with helper tool invalidated"},
      {"no reply in time",
       {Answer::kSilent, ""},
       3,
       kDefaultReply,
       "sendMessageToHelperToolInternal: Wait Timed Out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    FakeHelperTool helper(CurrentSocket(root_), {c.answer});
    HelperToolCommunicator communicator(QuickOptions());
    // Seeded with "earlier" to show that `reply` is overwritten with the default even when nothing
    // arrives.
    std::string reply = "earlier";
    EXPECT_EQ(communicator.sendMessageToHelperToolInternal(HelperToolCommunicator::kServiceName,
                                                           "<action/>", reply),
              c.status);
    EXPECT_EQ(reply, c.reply);
    // Exactly one request reaches the fake in every case, the failing ones too.
    EXPECT_EQ(helper.requests(), std::vector<std::string>{"<action/>"});
    // Cases with an empty `logged` check no log line at all.
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(50, c.logged));
    }
  }
}

// A socket file that does not exist counts as a missing service: status 1, with errno 2 (ENOENT)
// in the logged error.
TEST_F(HelperToolCommunicatorTest, AMissingServiceIsAnErrorAnUnusableSocketPathNoConnection) {
  HelperToolCommunicator communicator(QuickOptions());
  std::string reply;
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal("com.oravo.none", "<action/>", reply), 1);
  EXPECT_EQ(reply, kDefaultReply);
  EXPECT_TRUE(Logged(50, "sendMessageToHelperToolInternal ERROR No such file or directory:2"));

  // A root so deep that the socket's path cannot be an address.
  const std::string deep = root_.Under(std::string(100, 'd'));
  // A root 100 characters deep makes the socket path too long for a Unix socket address.
  // Connecting then fails before any lookup, which gives status 0 and sends nothing.
  testing_support::ScopedEnv root("QUORVANE_ROOT", deep.c_str());
  // Cleared so that only this call's lines are checked.
  log_.clear();
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal(HelperToolCommunicator::kServiceName,
                                                         "<action/>", reply),
            0);
  EXPECT_EQ(reply, kDefaultReply);
  EXPECT_TRUE(Logged(50, "sendMessageToHelperToolInternal failed!"));
}

// Four scripted answers on one fake: success, success, silence, success.
TEST_F(HelperToolCommunicatorTest, TheConnectionIsKeptForAnyServiceNameUntilItTimesOut) {
  FakeHelperTool helper(CurrentSocket(root_), {{Answer::kReply, kSuccessReply},
                                               {Answer::kReply, kSuccessReply},
                                               {Answer::kSilent, ""},
                                               {Answer::kReply, kSuccessReply}});
  HelperToolCommunicator communicator(QuickOptions());
  std::string reply;
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal(HelperToolCommunicator::kServiceName,
                                                         "<first/>", reply),
            4);
  // No service listens under this name: the kept connection carries it.
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal("com.oravo.other", "<second/>", reply), 4);
  // Both requests shared one connection.
  EXPECT_EQ(helper.connections(), 1);
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal(HelperToolCommunicator::kServiceName,
                                                         "<third/>", reply),
            3);
  // A reply late for the third must not answer the fourth: a new connection.
  EXPECT_EQ(communicator.sendMessageToHelperToolInternal(HelperToolCommunicator::kServiceName,
                                                         "<fourth/>", reply),
            4);
  // The third request's time-out dropped the connection, so the fourth opened a second one.
  EXPECT_EQ(helper.connections(), 2);
  EXPECT_EQ(helper.requests(),
            (std::vector<std::string>{"<first/>", "<second/>", "<third/>", "<fourth/>"}));
}

// The older fake always succeeds. When the current helper is missing or answers Fail, the same
// request goes to the older one and the reply carries usedFallback "true". With tryOlder false, a
// missing current helper gives 1 and the older one is never asked. Even that default reply gets
// usedFallback "false".
TEST_F(HelperToolCommunicatorTest, OlderHelperIsAskedOnlyWhenTheCurrentOneFails) {
  struct Case {
    const char* name;
    std::optional<Answer> current;  // nullopt: not serving
    bool tryOlder;
    int status;
    size_t olderRequests;
    std::string usedFallback;
  };
  const Case cases[] = {
      {"current succeeds", Answer{Answer::kReply, kSuccessReply}, true, 4, 0, "false"},
      {"current missing", std::nullopt, true, 4, 1, "true"},
      {"current says fail", Answer{Answer::kReply, "<output><result>Fail</result></output>"}, true,
       4, 1, "true"},
      {"current missing, no fallback asked", std::nullopt, false, 1, 0, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Left empty, no socket exists at the current path, so connecting finds no service.
    std::optional<FakeHelperTool> current;
    if (c.current) current.emplace(CurrentSocket(root_), std::vector<Answer>{*c.current});
    FakeHelperTool older(SocketOf(root_, HelperToolCommunicator::kOlderServiceName),
                         {{Answer::kReply, kSuccessReply}});
    HelperToolCommunicator communicator(QuickOptions());
    std::string reply;
    EXPECT_EQ(communicator.sendMessageToHelperTool("<action/>", reply, c.tryOlder), c.status);
    EXPECT_EQ(older.requests().size(), c.olderRequests);
    std::string usedFallback;
    KIVOUtils::XMLParser parser;
    // Every case's reply must parse, since usedFallback is added to whatever XML reply comes back.
    ASSERT_TRUE(parser.initWithXMLString(reply));
    EXPECT_TRUE(parser.stringValueForXQuery("/output/usedFallback", usedFallback));
    EXPECT_EQ(usedFallback, c.usedFallback);
  }
}

// A reply that is not XML comes back unchanged, with no usedFallback child, and still counts as
// status 2.
TEST_F(HelperToolCommunicatorTest, ReplyThatIsNoXmlGetsNoFallbackMark) {
  FakeHelperTool helper(CurrentSocket(root_), {{Answer::kReply, "done"}});
  HelperToolCommunicator communicator(QuickOptions());
  std::string reply;
  EXPECT_EQ(communicator.sendMessageToHelperTool("<action/>", reply, false), 2);
  EXPECT_EQ(reply, "done");
}

// The launch sends exactly what buildActionRequest makes from the same arguments. With both lists
// empty there is no dependencies element, and the reply is marked usedFallback "false" because the
// current helper answered.
TEST_F(HelperToolCommunicatorTest, LaunchSendsTheBuiltRequestWithoutFallback) {
  FakeHelperTool helper(CurrentSocket(root_), {{Answer::kReply, kSuccessReply}});
  HelperToolCommunicator communicator(QuickOptions());
  std::string reply;
  EXPECT_EQ(communicator.launchProcessViaHelperTool("/M/x", {"-a"}, false, reply, {}, {}), 4);
  std::string expected;
  ASSERT_TRUE(HelperToolCommunicator::buildActionRequest("/M/x", {"-a"}, false, {}, {}, expected));
  EXPECT_EQ(helper.requests(), std::vector<std::string>{expected});
  EXPECT_EQ(expected.find("dependencies"), std::string::npos);
  EXPECT_NE(reply.find("<usedFallback>false</usedFallback>"), std::string::npos);
}

// Versions compare by number: "9.9" is below "10.8" although it sorts above it as text, and "11.0"
// is above it.
TEST_F(HelperToolCommunicatorTest, XpcIsSupportedFromMacOS108) {
  struct Case {
    const char* version;
    bool expected;
  };
  const Case cases[] = {{"10.7.5", false}, {"9.9", false}, {"10.8", true},
                        {"10.15.7", true}, {"11.0", true}, {"14.2.1", true}};
  // One communicator for every case, so a changed facts file changes its answer on the next call.
  HelperToolCommunicator communicator(QuickOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    testing_support::WriteFacts(root_, std::string(R"({"osVersion": ")") + c.version + "\"}");
    EXPECT_EQ(communicator.isXPCSupported(), c.expected);
  }
}

// On 10.7.5, blessHelper answers false and reBless answers 2 while the fake receives nothing. The
// bundle path does not even exist, so the version check must come before any other work.
TEST_F(HelperToolCommunicatorTest, OnMacOS107NothingIsBlessedOrLaunched) {
  testing_support::WriteFacts(root_, R"({"osVersion": "10.7.5"})");
  FakeHelperTool helper(CurrentSocket(root_), {{Answer::kReply, kSuccessReply}});
  HelperToolCommunicator communicator(QuickOptions(root_.Under("none/Install.app")));
  platform::AuthorizationRef authorization;
  // Authorization is still granted; only the XPC check refuses.
  ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
  EXPECT_FALSE(communicator.blessHelper(&authorization));
  EXPECT_EQ(communicator.reBlessHelperToolUsingREZ(), 2);
  EXPECT_TRUE(helper.requests().empty());
  // -1: the blessing error was never logged, so no try was made.
  EXPECT_EQ(log_.levelOf("Inside blessHelper | Error in blessing SMJobBlessHelper"), -1);
}

// The request names the installer application under the root's Applications/Utilities folder, with
// --mode=blessHelper and no waiting. It answers 4 even when no helper listens.
TEST_F(HelperToolCommunicatorTest, ReBlessLaunchesTheSuitesInstallerAndAnswersFourAnyway) {
  const std::string expectedPath = root_.Under(
      "Applications/Utilities/Oravo Quorvane/Utils/Quorvane Installer.app/Contents/"
      "MacOS/Install");
  {
    FakeHelperTool helper(CurrentSocket(root_), {{Answer::kReply, kSuccessReply}});
    HelperToolCommunicator communicator(QuickOptions());
    EXPECT_EQ(communicator.reBlessHelperToolUsingREZ(), 4);
    std::string expected;
    // Built with the same function the communicator uses, so only the path and the single argument
    // are under test.
    ASSERT_TRUE(HelperToolCommunicator::buildActionRequest(expectedPath, {"--mode=blessHelper"},
                                                           false, {}, {}, expected));
    EXPECT_EQ(helper.requests(), std::vector<std::string>{expected});
  }
  // No fake here: the send fails, yet the answer is still 4.
  HelperToolCommunicator withoutHelper(QuickOptions());
  EXPECT_EQ(withoutHelper.reBlessHelperToolUsingREZ(), 4);
}

// The facts choose the prompt's outcome: cancel gives -60006, deny -60005, and no entry 0. Each
// result is logged at level 30 with its number.
TEST_F(HelperToolCommunicatorTest, CancelledOrDeniedPromptGivesItsStatus) {
  struct Case {
    const char* facts;
    platform::OSStatus expected;
  };
  const Case cases[] = {{R"({"authorizationPrompt": "cancel"})", -60006},
                        {R"({"authorizationPrompt": "deny"})", -60005},
                        {"{}", 0}};
  HelperToolCommunicator communicator(QuickOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facts);
    testing_support::WriteFacts(root_, c.facts);
    log_.clear();
    platform::AuthorizationRef authorization;
    EXPECT_EQ(communicator.getAuthorizationRef(&authorization), c.expected);
    EXPECT_TRUE(
        Logged(30, "Inside getAuthorizationRef. Return Status: " + std::to_string(c.expected)));
  }
}

// The real helper tool, blessed from a bundle below the root.
class BlessedHelperToolTest : public HelperToolCommunicatorTest {
 protected:
  // The bundle the real helper tool is blessed from, below the root.
  std::string Bundle() const { return root_.Under("M/Install.app"); }
  std::string BundledHelper() const {
    return Bundle() + "/Contents/Library/LaunchServices/com.oravo.oqv.installer.v2";
  }
  // Copies the built helper tool into the bundle's LaunchServices folder. Its .sig file goes
  // beside it only when `withSignature` is set, and blessing checks that signature before it
  // installs anything.
  void PlaceHelper(bool withSignature) {
    fs::create_directories(fs::path(BundledHelper()).parent_path());
    fs::copy_file(QUORVANE_HELPER_TOOL, BundledHelper());
    if (withSignature)
      fs::copy_file(std::string(QUORVANE_HELPER_TOOL) + ".sig", BundledHelper() + ".sig");
  }
  // The launch recorder as the bundle's executable, signed by `signer`.
  std::string Program(const testing_support::Signer& signer) {
    const std::string path = Bundle() + "/Contents/MacOS/Install";
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QUORVANE_LAUNCH_RECORDER, path);
    // The signer decides whether the helper tool runs the program: the maker's signer is accepted,
    // another one is refused.
    testing_support::SignWith(path, signer);
    return path;
  }

  // A member of the derived fixture is destroyed before the base's root_, so whatever this does at
  // teardown still finds the root in place.
  testing_support::HelperToolStopper stopper_{root_.path()};
};

// End to end, blessing installs the tool below the root and leaves it answering on the current
// socket. A launch of the maker-signed recorder then answers 4, and the reply's retCode is the
// started process's pid.
TEST_F(BlessedHelperToolTest, BlessInstallsAndStartsTheHelperWhichLaunchesForUs) {
  PlaceHelper(true);
  HelperToolCommunicator communicator(QuickOptions(Bundle()));
  platform::AuthorizationRef authorization;
  ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
  ASSERT_TRUE(communicator.blessHelper(&authorization));
  EXPECT_TRUE(Logged(30, "Inside blessHelper | SMJobBlessHelper blessed successfully"));
  EXPECT_TRUE(fs::exists(testing_support::InstalledHelperTool(root_.path())));
  EXPECT_TRUE(platform::ServiceSocket::Answers(CurrentSocket(root_)));

  std::string reply;
  ASSERT_EQ(communicator.launchProcessViaHelperTool(Program(testing_support::MakerSigner()),
                                                    {"--pipename={0A1B}", "--locale=en_US"}, false,
                                                    reply, {}, {}),
            4);
  // Waited for, because with waitForFinish false the reply can come back before the recorder has
  // written its record.
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, (std::vector<std::string>{"--pipename={0A1B}", "--locale=en_US"}));
  KIVOUtils::XMLParser parser;
  std::string retCode;
  ASSERT_TRUE(parser.initWithXMLString(reply));
  ASSERT_TRUE(parser.stringValueForXQuery("/output/retCode", retCode));
  EXPECT_EQ(retCode, std::to_string(record->pid));
}

// The real helper refuses a program signed by another signer: status 2, errCode 4 in the reply,
// and no launch record because the program never ran.
TEST_F(BlessedHelperToolTest, HelperRefusalIsStatusTwo) {
  PlaceHelper(true);
  HelperToolCommunicator communicator(QuickOptions(Bundle()));
  platform::AuthorizationRef authorization;
  ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
  ASSERT_TRUE(communicator.blessHelper(&authorization));
  std::string reply;
  EXPECT_EQ(communicator.launchProcessViaHelperTool(Program(testing_support::OtherSigner()),
                                                    {"--pipename={0A1B}", "--locale=en_US"}, false,
                                                    reply, {}, {}),
            2);
  EXPECT_NE(reply.find("<errCode>4</errCode>"), std::string::npos);
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
}

// Without its .sig the bundled tool fails the signature check on every try, so nothing is
// installed and no socket answers.
TEST_F(BlessedHelperToolTest, AnUnsignedHelperIsNeverRunAndBlessingFailsAfterSixTries) {
  PlaceHelper(false);
  HelperToolCommunicator communicator(QuickOptions(Bundle()));
  platform::AuthorizationRef authorization;
  ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
  EXPECT_FALSE(communicator.blessHelper(&authorization));
  EXPECT_TRUE(Logged(50, "Inside blessHelper | Error in blessing SMJobBlessHelper"));
  EXPECT_TRUE(Logged(50, "Inside blessHelper | Error: The helper tool " + BundledHelper() +
                             " failed its signature check: code object is not signed at all"));
  EXPECT_FALSE(fs::exists(testing_support::InstalledHelperTool(root_.path())));
  EXPECT_FALSE(platform::ServiceSocket::Answers(CurrentSocket(root_)));
  const std::vector<std::string> texts = log_.texts();
  // Logged once although blessing tried several times, so the XPC check runs once per blessHelper
  // call, not once per try.
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), "30 HelperToolCommunicator Inside isXPCSupported"), 1);
}

// A fake already answers on the current socket. The tool is still copied into place, but it is not
// started, so no pid file appears and the next request reaches the fake.
TEST_F(BlessedHelperToolTest, AHelperAlreadyServingIsLeftServing) {
  PlaceHelper(true);
  FakeHelperTool serving(CurrentSocket(root_), {{Answer::kReply, kSuccessReply}});
  HelperToolCommunicator communicator(QuickOptions(Bundle()));
  platform::AuthorizationRef authorization;
  ASSERT_EQ(communicator.getAuthorizationRef(&authorization), 0);
  ASSERT_TRUE(communicator.blessHelper(&authorization));
  EXPECT_TRUE(fs::exists(testing_support::InstalledHelperTool(root_.path())));
  EXPECT_FALSE(fs::exists(testing_support::HelperToolPidFile(root_.path())));
  std::string reply;
  EXPECT_EQ(communicator.sendMessageToHelperTool("<action/>", reply, false), 4);
  EXPECT_EQ(serving.requests(), std::vector<std::string>{"<action/>"});
}

}  // namespace
