#include "messaging/MessageGatewayMac.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "messaging/HelperToolCommunicator.h"
#include "messaging/testing/FakeHelperTool.h"
#include "peers/helper-tool/testing/HelperToolProcess.h"
#include "platform/authorization/testing/LaunchRecord.h"
#include "platform/authorization/testing/PkexecStandIn.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The paths need not exist: childArguments and dependencyFiles only build strings. A parentPid of
// 0 gives no "--pid".
ElevatedLaunch Launch(std::optional<std::string> test, bool esd, pid_t parentPid = 0) {
  ElevatedLaunch launch;
  launch.parentPid = parentPid;
  launch.executablePath = "/M/Install.app/Contents/MacOS/Install";
  launch.channelName = "{7C2D}";
  launch.locale = "fr_FR";
  launch.testOption = std::move(test);
  launch.esdMode = esd;
  launch.installerFolder = "/M";
  return launch;
}

TEST(MessageGatewayMac, ChildArgumentsAndDependencies) {
  struct Case {
    const char* name;
    ElevatedLaunch launch;
    std::vector<std::string> arguments;
    Pairs files;
  };
  // The cases pin the argument order and show that dependency files appear only in ESD mode.
  const Case cases[] = {
      {"no test option: exactly two",
       Launch(std::nullopt, false),
       {"--pipename={7C2D}", "--locale=fr_FR"},
       {}},
      {"test option",
       Launch("abc", false),
       {"--pipename={7C2D}", "--locale=fr_FR", "--test=abc"},
       {}},
      {"empty test option is still given",
       Launch("", false),
       {"--pipename={7C2D}", "--locale=fr_FR", "--test="},
       {}},
      {"the parent's process id, last",
       Launch("abc", false, 4242),
       {"--pipename={7C2D}", "--locale=fr_FR", "--test=abc", "--pid=4242"},
       {}},
      {"ESD: the install library goes along",
       Launch(std::nullopt, true),
       {"--pipename={7C2D}", "--locale=fr_FR"},
       {{"/M/resources/OravoKPM.dylib", "resources"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageGatewayMac::childArguments(c.launch), c.arguments);
    EXPECT_EQ(MessageGatewayMac::dependencyFiles(c.launch), c.files);
  }
}

TEST(MessageGatewayMac, LaunchReplyIsReadCaseInsensitively) {
  struct Case {
    const char* name;
    std::string reply;
    bool expected;
    std::string line;
  };
  // Only the lower-cased "success" and "fail" are recognized ("Done" and a missing result are
  // invalid). Each case expects exactly one log line.
  const Case cases[] = {
      {"success", "<output><result>Success</result><retCode>42</retCode></output>", true,
       "30 MessageGatewayMac Launch process was successful with retCode 42"},
      {"upper-case success", "<output><result>SUCCESS</result><retCode>7</retCode></output>", true,
       "30 MessageGatewayMac Launch process was successful with retCode 7"},
      {"success without retCode", "<output><result>success</result></output>", false,
       "50 MessageGatewayMac Invalid XML returned from QVHelperTool."},
      {"fail", "<output><result>Fail</result><errCode>4</errCode></output>", false,
       "50 MessageGatewayMac Launch process failed with errCode 4"},
      {"fail without errCode", "<output><result>FAIL</result></output>", false,
       "50 MessageGatewayMac Invalid XML returned from QVHelperTool."},
      {"another result", "<output><result>Done</result><retCode>1</retCode></output>", false,
       "50 MessageGatewayMac Invalid XML returned from QVHelperTool."},
      {"no result", "<output><retCode>1</retCode></output>", false,
       "50 MessageGatewayMac Invalid XML returned from QVHelperTool."},
      {"not XML", "Success 42", false,
       "50 MessageGatewayMac Failed to initialize the XML returned by QVHelperTool."},
  };
  testing_support::ComponentLogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so each case sees only its own line.
    log.clear();
    EXPECT_EQ(MessageGatewayMac::launchSucceeded(c.reply), c.expected);
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
  }
}

// The helper tool's answer names the child it started: the parent watches it.
TEST(MessageGatewayMac, StartedProcessIsAPositiveRetCode) {
  // Only a positive number in range counts. Zero, negative, trailing text, overflow, a missing
  // retCode and text that is not XML all give 0.
  const std::pair<const char*, pid_t> cases[] = {
      {"<output><result>Success</result><retCode>4242</retCode></output>", 4242},
      {"<output><result>Success</result><retCode>0</retCode></output>", 0},
      {"<output><result>Success</result><retCode>-3</retCode></output>", 0},
      {"<output><result>Success</result><retCode>42x</retCode></output>", 0},
      {"<output><result>Success</result><retCode>99999999999</retCode></output>", 0},
      {"<output><result>Success</result></output>", 0},
      {"Success 42", 0},
  };
  for (const auto& [reply, pid] : cases) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(MessageGatewayMac::startedProcess(reply), pid);
  }
}

// An installer medium below the root: M/Install.app, whose executable is the
// launch recorder signed by the maker, the maker's M/resources/OravoKPM.dylib,
// and, when asked, the helper tool in the bundle.
class ElevatedLaunchTest : public ::testing::Test {
 protected:
  // The facts deny administrator to this process, so elevation must go through the authorization
  // path. The recorder, copied in as the bundle's executable, writes a launch record when started.
  // The executable and the library both carry the maker's signature.
  void SetUp() override {
    testing_support::WriteFacts(root_, R"({"administrator": false})");
    fs::create_directories(fs::path(Executable()).parent_path());
    fs::copy_file(QUORVANE_LAUNCH_RECORDER, Executable());
    testing_support::SignWith(Executable(), testing_support::MakerSigner());
    testing_support::WriteFile(root_.Under("M/resources/OravoKPM.dylib"), "library");
    testing_support::SignWith(root_.Under("M/resources/OravoKPM.dylib"),
                              testing_support::MakerSigner());
  }
  std::string Bundle() const { return root_.Under("M/Install.app"); }
  std::string Executable() const { return Bundle() + "/Contents/MacOS/Install"; }
  // Blessing succeeds only with the tool and its signature placed here. Fixture tests that skip
  // this exercise the bless-failure path.
  void PlaceHelper() const {
    const std::string folder = Bundle() + "/Contents/Library/LaunchServices";
    fs::create_directories(folder);
    fs::copy_file(QUORVANE_HELPER_TOOL, folder + "/com.oravo.oqv.installer.v2");
    fs::copy_file(std::string(QUORVANE_HELPER_TOOL) + ".sig",
                  folder + "/com.oravo.oqv.installer.v2.sig");
  }
  // ESD mode makes the helper path copy the library. With no test option and no parent pid, the
  // child gets exactly two arguments.
  ElevatedLaunch Launch() const {
    ElevatedLaunch launch;
    launch.executablePath = Executable();
    launch.channelName = "{5E1F0000-0000-4000-8000-00000000A11C}";
    launch.locale = "en_US";
    launch.esdMode = true;
    launch.installerFolder = root_.Under("M");
    return launch;
  }
  HelperToolCommunicator::Options Options() const {
    HelperToolCommunicator::Options options;
    options.installerBundle = Bundle();
    return options;
  }
  // Matches a whole captured line exactly, not a part of one.
  bool Logged(const std::string& text) const {
    const std::vector<std::string> texts = log_.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  TempRoot root_;
  // Declared after root_, so it is destroyed before the temporary root is.
  testing_support::HelperToolStopper stopper_{root_.path()};
  testing_support::ComponentLogCapture log_;
};

TEST_F(ElevatedLaunchTest, TheHelperToolStartsTheElevatedChild) {
  PlaceHelper();
  HelperToolCommunicator communicator(Options());
  pid_t childPid = 0;
  // Blessing succeeds, so the helper tool starts the child and childPid comes from its reply's
  // retCode.
  ASSERT_TRUE(MessageGatewayMac::elevateAndLaunchProcess(Launch(), communicator, childPid));
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(childPid, record->pid);
  EXPECT_EQ(record->arguments,
            (std::vector<std::string>{"--pipename={5E1F0000-0000-4000-8000-00000000A11C}",
                                      "--locale=en_US"}));
  // The prompt was made for the test's own uid.
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  // Counts as administrator although the facts deny it to the parent.
  EXPECT_TRUE(record->elevated);
  // The child's parent is the helper tool, not this process. Together with the missing fallback
  // line this shows the fallback never ran.
  EXPECT_EQ(record->parentPid, testing_support::HelperToolPid(root_.path()));
  EXPECT_TRUE(Logged("30 MessageGatewayMac ESD mode: passing KPM path to copy to resources " +
                     root_.Under("M/resources/OravoKPM.dylib")));
  EXPECT_TRUE(Logged("30 MessageGatewayMac Launch process was successful with retCode " +
                     std::to_string(record->pid)));
  EXPECT_FALSE(Logged("30 MessageGatewayMac In elevateAndLaunchProcessFallback now"));
  // The copy into resources leaves the library's content as it was.
  EXPECT_EQ(testing_support::ReadFile(root_.Under("M/resources/OravoKPM.dylib")), "library");
}

TEST_F(ElevatedLaunchTest, WithoutTheHelperToolTheFallbackStartsIt) {
  HelperToolCommunicator communicator(Options());
  // Starts at -1 to prove the fallback overwrites it.
  pid_t childPid = -1;
  ASSERT_TRUE(MessageGatewayMac::elevateAndLaunchProcess(Launch(), communicator, childPid));
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(childPid, record->pid);
  EXPECT_EQ(record->arguments.size(), 2u);
  EXPECT_EQ(record->pkexecUid, std::to_string(getuid()));
  EXPECT_TRUE(record->elevated);
  // The fallback executes the child directly, so this test process is its parent.
  EXPECT_EQ(record->parentPid, getpid());
  EXPECT_TRUE(Logged("50 MessageGatewayMac Failed to bless helper tool."));
  EXPECT_TRUE(Logged("30 MessageGatewayMac In elevateAndLaunchProcessFallback now"));
  EXPECT_TRUE(Logged("30 MessageGatewayMac AuthorizationExecuteWithPrivileges succeeded."));
}

TEST_F(ElevatedLaunchTest, AHelperToolRefusalFallsBack) {
  PlaceHelper();
  // Listens on the helper tool's socket and answers the one request with a fail reply.
  testing_support::FakeHelperTool refusing(
      root_.Under("var/run/com.oravo.oqv.installer.v2.socket"),
      {{testing_support::FakeHelperTool::Answer::kReply,
        "<output><result>Fail</result><errCode>4</errCode></output>"}});
  HelperToolCommunicator communicator(Options());
  // Still true, because the fallback starts the child after the helper's failure.
  ASSERT_TRUE(MessageGatewayMac::elevateAndLaunchProcess(Launch(), communicator));
  // The helper tool is asked exactly once before the fallback.
  ASSERT_EQ(refusing.requests().size(), 1u);
  EXPECT_TRUE(
      Logged("50 MessageGatewayMac Failure returned by launchElevatedProcessViaHelperTool. "
             "Status: 2"));
  const auto record = testing_support::WaitForLaunchRecord(root_.path());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->parentPid, getpid());
}

TEST_F(ElevatedLaunchTest, ARefusedPromptEndsWithoutFallback) {
  struct Case {
    const char* answer;
    std::string line;
  };
  const Case cases[] = {
      {"cancel", "50 MessageGatewayMac Authorization cancelled by user"},
      {"deny", "50 MessageGatewayMac Unable to create authorization (-60005)"},
  };
  PlaceHelper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    log_.clear();
    // The facts set the prompt's answer, so Authorize fails before any bless.
    testing_support::WriteFacts(root_,
                                std::string(R"({"authorizationPrompt": ")") + c.answer + "\"}");
    HelperToolCommunicator communicator(Options());
    EXPECT_FALSE(MessageGatewayMac::elevateAndLaunchProcess(Launch(), communicator));
    EXPECT_FALSE(MessageGatewayMac::authorizeAndBlessHelper(communicator));
    EXPECT_TRUE(Logged(c.line));
    EXPECT_FALSE(Logged("30 MessageGatewayMac In elevateAndLaunchProcessFallback now"));
    // The missing bless log shows the bless was never attempted.
    EXPECT_FALSE(Logged("30 HelperToolCommunicator Inside blessHelper"));
  }
  // After both cases, no child was launched and no helper tool was installed.
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
  EXPECT_FALSE(fs::exists(testing_support::InstalledHelperTool(root_.path())));
}

// A user who is not root is asked by pkexec at the first start of the
// elevation (here its stand-in). Dismissed or refused, that one prompt ends
// the elevation: no further try of the helper tool, no fallback, and the
// refusal logged as the prompt's.
TEST_F(ElevatedLaunchTest, APkexecRefusalEndsTheElevationAfterOnePrompt) {
  testing_support::LocalUser nobody;
  // Runs only as root with a "nobody" account, since the prompt path needs a user who is not root.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root to become nobody";
  struct Case {
    const char* name;
    bool helperInBundle;  // without it the first prompt is the fallback's
    const char* answer;
    std::string refusal;
  };
  const Case cases[] = {
      {"helper tool's prompt dismissed", true, "dismiss",
       "50 MessageGatewayMac Authorization cancelled by user"},
      {"helper tool's prompt refused", true, "deny",
       "50 MessageGatewayMac Unable to create authorization (-60005)"},
      {"fallback's prompt dismissed", false, "dismiss",
       "50 MessageGatewayMac Authorization cancelled by user"},
  };
  // Lets "nobody" reach the files under the root.
  chmod(root_.path().c_str(), 0755);
  testing_support::InstallPkexecStandIn(root_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle is reset each case, so helperInBundle alone decides whether the first prompt is
    // the bless's or the fallback's.
    fs::remove_all(Bundle() + "/Contents/Library");
    if (c.helperInBundle) PlaceHelper();
    fs::remove(root_.Under("tmp/pkexec-prompts.log"));
    testing_support::AnswerPrompts(root_.path(), c.answer);
    // The lambda runs as another user; its answer and log come back through this file, read after
    // RunAs returns.
    const std::string outcome = root_.Under("tmp/outcome");
    // The elevation's answer, then its log, written for the test to read.
    ASSERT_EQ(testing_support::RunAs(nobody,
                                     [&] {
                                       log_.clear();
                                       HelperToolCommunicator communicator(Options());
                                       const bool elevated =
                                           MessageGatewayMac::elevateAndLaunchProcess(Launch(),
                                                                                      communicator);
                                       std::string text = elevated ? "elevated\n" : "refused\n";
                                       for (const std::string& line : log_.texts())
                                         text += line + "\n";
                                       testing_support::WriteFile(outcome, text);
                                       return 0;
                                     }),
              0);
    const std::string text = testing_support::ReadFile(outcome);
    // rfind at position 0 checks that the text starts with "refused".
    EXPECT_EQ(text.rfind("refused\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n" + c.refusal + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("AuthorizationExecuteWithPrivileges succeeded."), std::string::npos);
    // The fallback line appears exactly when no helper tool was in the bundle, that is, when the
    // bless failed without a refusal.
    EXPECT_EQ(text.find("In elevateAndLaunchProcessFallback now") != std::string::npos,
              !c.helperInBundle)
        << text;
    // One prompt per case: a refusal is never followed by a second try.
    EXPECT_EQ(testing_support::PromptCount(root_.path()), 1);
  }
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));
}

TEST_F(ElevatedLaunchTest, AuthorizeAndBlessHelperBlessesOnly) {
  PlaceHelper();
  HelperToolCommunicator communicator(Options());
  EXPECT_TRUE(MessageGatewayMac::authorizeAndBlessHelper(communicator));
  EXPECT_TRUE(fs::exists(testing_support::InstalledHelperTool(root_.path())));
  EXPECT_GT(testing_support::HelperToolPid(root_.path()), 0);
  // Blessing alone launches no child.
  EXPECT_FALSE(testing_support::ReadLaunchRecord(root_.path()));

  // Without its signature the helper tool cannot be blessed, and authorizeAndBlessHelper answers
  // false.
  fs::remove(Bundle() + "/Contents/Library/LaunchServices/com.oravo.oqv.installer.v2.sig");
  log_.clear();
  HelperToolCommunicator unsignedHelper(Options());
  EXPECT_FALSE(MessageGatewayMac::authorizeAndBlessHelper(unsignedHelper));
  EXPECT_TRUE(Logged("50 MessageGatewayMac Failed to bless helper tool."));
}

}  // namespace
