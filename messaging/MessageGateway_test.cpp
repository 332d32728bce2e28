/*
 * Tests MessageGateway, which links an installer run with its elevated child run, using fake
 * neighbours and, where a channel is needed, real pipe files under /tmp. Single-gateway tests
 * cover the role decision in InitMessageGateway, channel naming, and packet dispatch, calling
 * handlePacket directly with no channel at all. Other tests check the parent's exact texts by
 * opening the child's end with a raw CommBridgeImpl. The rest pair two gateways in one process
 * through GatewayPair, whose parent fake's elevation hook starts the child on the same channel.
 * Each test starts and ends with fresh ETS and Ingest singletons, so the recorded analytics events
 * belong to that test alone.
 */
#include "messaging/MessageGateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "analytics/testing/FakeAnalyticsNeighbours.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/testing/FakeGatewayNeighbours.h"
#include "testing/EndedProcess.h"

namespace {

using CommunicationBridge::CBPacket;
using testing_support::ComponentLogCapture;
using testing_support::FakeGatewayNeighbours;

// Deletes both ends of a channel at the same /tmp/<name>_IN and _OUT paths that PipesExist probes.
// unlink errors are ignored, so it can run after the gateway has already removed them.
void RemovePipes(const std::string& channelName) {
  unlink(("/tmp/" + channelName + "_IN").c_str());
  unlink(("/tmp/" + channelName + "_OUT").c_str());
}

// True when either end still exists. It checks both that a gateway without a channel made no pipe
// and that a gateway whose channel ended took both pipes away.
bool PipesExist(const std::string& channelName) {
  return access(("/tmp/" + channelName + "_IN").c_str(), F_OK) == 0 ||
         access(("/tmp/" + channelName + "_OUT").c_str(), F_OK) == 0;
}

// The command line an elevated child gets, carrying only pipename. Tests that need a parent id to
// check add pid themselves. The setter's result is ignored.
KIVOUtils::CommandLineParser ChildCommandLine(const std::string& channelName) {
  KIVOUtils::CommandLineParser commandLine;
  (void)commandLine.setValueForArgument("pipename", channelName);
  return commandLine;
}

// Takes the claimed dataLength separately from the text, so dispatch cases can claim a length
// longer or shorter than the data and show it is not what decides the text read.
CBPacket Packet(unsigned int id, const std::string& data, uint32_t dataLength) {
  CBPacket packet;
  packet.id = id;
  packet.aux = CommunicationBridge::kCBAux;
  packet.dataLength = dataLength;
  packet.data = data;
  return packet;
}

// Claims the text's size plus its trailing NUL, as the real bridge's packets do (the golden test
// checks dataLength == data.size() + 1). For example, "7.1.0" claims 6.
CBPacket Packet(unsigned int id, const std::string& text) {
  return Packet(id, text, static_cast<uint32_t>(text.size() + 1));
}

// Takes the next packet of a raw bridge; false after a fail-safe of 20 s.
bool ReadPacket(CommBridgeImpl& bridge, CBPacket& packet) {
  // Polls up to 2000 times with 10 ms pauses, about 20 s in all. A zero answer means a packet was
  // read, a negative one means the bridge failed or closed, and any positive answer is retried
  // after the pause.
  for (int i = 0; i < 2000; ++i) {
    const int answer = bridge.CBReadPacket(packet);
    if (answer == 0) return true;
    if (answer < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The eventType of each ETS event, in the order recorded. at() throws when an event lacks the key,
// which fails the test.
std::vector<std::string> ZirMarkers() {
  std::vector<std::string> markers;
  for (const ETSWrapper::Event& event : ETSWrapper::getInstance()->recentEvents())
    markers.push_back(event.params.at("eventType"));
  return markers;
}

// context, subcategory, type, subtype, then value or error description.
std::vector<std::vector<std::string>> IngestEvents() {
  // Flattens each Ingest event into five texts in the order given above. Every error event must
  // also carry error code "1" and error type "kpm".
  std::vector<std::vector<std::string>> events;
  for (const IngestWrapper::Fields& fields : IngestWrapper::getInstance()->recentEvents()) {
    const bool error = fields.at("event.type") == "error";
    events.push_back({fields.at("event.context_guid"), fields.at("event.subcategory"),
                      fields.at("event.type"), fields.at("event.subtype"),
                      fields.at(error ? "event.error_desc" : "event.value")});
    if (error) {
      EXPECT_EQ(fields.at("event.error_code"), "1");
      EXPECT_EQ(fields.at("event.error_type"), "kpm");
    }
  }
  return events;
}

// A parent and a child gateway in one process over a real channel: the
// parent's elevation starts the child with the parent's channel name. The
// pipe files go with the pair.
struct GatewayPair {
  // The child fake plays an elevated child. The parent's hook runs inside the parent's elevation
  // call and initializes the child there with the channel name it receives, so childStarted is
  // settled by the time the parent's InitMessageGateway returns.
  GatewayPair() {
    childFake.administrator = true;
    childFake.child = true;
    parentFake.onElevate = [this](const std::string& channelName) {
      KIVOUtils::CommandLineParser commandLine = ChildCommandLine(channelName);
      childStarted = child->InitMessageGateway(commandLine);
    };
  }
  // Both terminate flags are set before anything is destroyed so neither worker keeps reading. The
  // child goes before the parent, and any pipe files still left are removed only once both
  // gateways are gone.
  ~GatewayPair() {
    parentFake.terminating = true;
    childFake.terminating = true;
    child.reset();
    parent.reset();
    RemovePipes(channel);
  }
  GatewayPair(const GatewayPair&) = delete;
  GatewayPair& operator=(const GatewayPair&) = delete;

  // Both initialized and the child has the parent's init data.
  bool Open() {
    KIVOUtils::CommandLineParser commandLine;
    return parent->InitMessageGateway(commandLine) && childStarted &&
           childFake.waitForCall("applyInitData()");
  }

  // The fakes are declared before the gateways that hold references to them, so they are built
  // first and destroyed last.
  FakeGatewayNeighbours parentFake;
  FakeGatewayNeighbours childFake;
  std::unique_ptr<MessageGateway> parent = std::make_unique<MessageGateway>(parentFake);
  std::unique_ptr<MessageGateway> child = std::make_unique<MessageGateway>(childFake);
  // Initialized after parent in declaration order, and kept so the destructor can still remove the
  // pipes after parent is reset.
  const std::string channel = parent->getChannelName();
  // Stays false if the hook never ran, for example when the parent's init stopped before
  // elevating.
  bool childStarted = false;
};

class MessageGatewayTest : public ::testing::Test {
 protected:
  // Fresh singletons make recentEvents hold only this test's events.
  void SetUp() override { ResetAnalytics(); }
  void TearDown() override {
    ResetAnalytics();
    // A parent makes the install helpers' channels its init data names.
    for (const char* channel : {"{P1}", "{P2}"}) CommBridgeImpl().removePipes(channel);
  }
  static void ResetAnalytics() {
    ETSWrapper::DestroyInstance();
    IngestWrapper::DestroyInstance();
  }

  // Counts exact log lines, for checks that both sides logged something: for example, 2 when both
  // parent and child closed their channel.
  int CountLines(const std::string& line) const {
    const std::vector<std::string> texts = log_.texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), line));
  }

  ComponentLogCapture log_;
  // The role test sets this fake's test switch and screen, which change the subcategory of the
  // Ingest event.
  testing_support::FakeAnalyticsNeighbours analytics_;
};

// Each role decides what InitMessageGateway answers, which neighbour calls it makes, what
// analytics it records and what line it logs. An elevated run without a parent needs no IPC and
// installs the helper unless in UVR mode. A child that is not elevated fails, and a parent that is
// not elevated fails when elevation is refused. No case ends with a channel.
TEST_F(MessageGatewayTest, RoleDecidesWhetherTheRunMayGoOn) {
  struct Role {
    bool administrator, child, uvr;
    // The test switch "gswb8", on the welcome screen.
    bool ssoPiiOnWelcome;
  };
  struct Case {
    const char* name;
    Role role;
    bool elevationAnswer;
    bool expected;
    std::vector<std::string> calls;  // "@" stands for the channel name
    std::vector<std::string> zir;
    std::vector<std::vector<std::string>> ingest;
    const char* line;
  };
  const Case cases[] = {
      {"unelevated relaunch",
       {false, true, false, false},
       true,
       false,
       {},
       {"rez-init-failure"},
       {{"rez-init-failure", "Boot Strap", "error", "binary", "not-admin-and-child"}},
       "50 MessageGateway Not admin and child process. Error case."},
      {"administrator without parent",
       {true, false, false, false},
       true,
       true,
       {"authorizeAndBlessHelper()"},
       {"rez-security-prompt-skipped"},
       {{"rez-security-prompt-skipped", "Boot Strap", "check", "elevated-security", "skipped"}},
       "30 MessageGateway Admin and not child process. No need for IPC"},
      {"administrator without parent, UVR mode",
       {true, false, true, false},
       true,
       true,
       {},
       {"rez-security-prompt-skipped"},
       {{"rez-security-prompt-skipped", "Boot Strap", "check", "elevated-security", "skipped"}},
       "30 MessageGateway Admin and not child process. No need for IPC"},
      {"administrator on the welcome screen, switch gswb8 on",
       {true, false, false, true},
       true,
       true,
       {"authorizeAndBlessHelper()"},
       {"rez-security-prompt-skipped"},
       {{"rez-security-prompt-skipped", "Elevation+SSO+PII", "check", "elevated-security",
         "skipped"}},
       "30 MessageGateway Admin and not child process. No need for IPC"},
      {"unelevated parent, elevation refused",
       {false, false, false, false},
       false,
       false,
       {"elevateAndLaunchProcess(@)"},
       {"rez-security-prompt", "rez-security-prompt-no"},
       {{"rez-security-prompt", "Boot Strap", "check", "elevated-security", "required"},
        {"rez-security-prompt-no", "Boot Strap", "input", "credentials", "no"}},
       "50 MessageGateway User cancelled on the elevation prompt."},
  };
  // Each case gets its own analytics, log and fake, so its expectations see only its own events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAnalytics();
    log_.clear();
    FakeGatewayNeighbours fake;
    fake.administrator = c.role.administrator;
    fake.child = c.role.child;
    fake.uvr = c.role.uvr;
    analytics_.run.ssoPiiTestSwitch = c.role.ssoPiiOnWelcome;
    // Only the case with the switch on also sets a screen, and only that case's Ingest event has
    // the other subcategory.
    analytics_.screen = c.role.ssoPiiOnWelcome ? 2 : 0;
    fake.elevationAnswer = c.elevationAnswer;
    MessageGateway gateway(fake);
    KIVOUtils::CommandLineParser commandLine;
    EXPECT_EQ(gateway.InitMessageGateway(commandLine), c.expected);
    // The channel name is a new GUID for each gateway, so the placeholder can only be filled in
    // after construction.
    std::vector<std::string> calls = c.calls;
    for (std::string& call : calls)
      if (call == "elevateAndLaunchProcess(@)")
        call = "elevateAndLaunchProcess(" + gateway.getChannelName() + ")";
    EXPECT_EQ(fake.calls(), calls);
    EXPECT_TRUE(log_.logged(c.line));
    EXPECT_EQ(ZirMarkers(), c.zir);
    EXPECT_EQ(IngestEvents(), c.ingest);
    // No channel: every send is refused at once and no pipe is made.
    EXPECT_EQ(gateway.sendPacket(MessageGateway::CB_PktID_Value, "value"), -4);
    EXPECT_FALSE(gateway.isChannelUp());
    EXPECT_FALSE(PipesExist(gateway.getChannelName()));
  }
}

// The child's command line shows the channel name to every local user: the
// parent's own pipes hold both names before the child starts, and go again
// when no child comes, or once the channel has ended.
TEST_F(MessageGatewayTest, ParentMakesItsPipesBeforeItAsksForElevation) {
  struct Case {
    const char* name;
    bool elevationAnswer;
  };
  const Case cases[] = {{"elevated", true}, {"refused", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGatewayNeighbours fake;
    fake.elevationAnswer = c.elevationAnswer;
    std::vector<std::pair<mode_t, uid_t>> seen;
    // Runs inside the elevation call, before any child could open the channel. lstat reports the
    // file itself rather than a link target, so each end must already exist here.
    fake.onElevate = [&seen](const std::string& channelName) {
      for (const char* end : {"_IN", "_OUT"}) {
        struct stat info {};
        if (lstat(("/tmp/" + channelName + end).c_str(), &info) == 0)
          seen.emplace_back(info.st_mode, info.st_uid);
      }
    };
    auto gateway = std::make_unique<MessageGateway>(fake);
    const std::string channel = gateway->getChannelName();
    KIVOUtils::CommandLineParser commandLine;
    EXPECT_EQ(gateway->InitMessageGateway(commandLine), c.elevationAnswer);
    // A named pipe readable and writable only by its owner, owned by this process's effective
    // user. Both ends must match it.
    const std::pair<mode_t, uid_t> privateFifo{S_IFIFO | 0600, geteuid()};
    EXPECT_EQ(seen, (std::vector<std::pair<mode_t, uid_t>>{privateFifo, privateFifo}));
    if (c.elevationAnswer) {
      // The child comes and goes, which ends the parent's worker.
      CommBridgeImpl child;
      // A raw bridge opens the child's end and closes it straight away.
      EXPECT_EQ(child.initCommBridge(CommunicationBridge::PipeContextChild, channel, true, 20000,
                                     nullptr, nullptr),
                0);
      child.closeBridge();
    }
    // The terminate flag stops the worker before destruction. Whichever the answer, both ends must
    // be gone afterwards; RemovePipes only cleans up after a failed check.
    fake.terminating = true;
    gateway.reset();
    EXPECT_FALSE(PipesExist(channel));
    RemovePipes(channel);
  }
}

// Killed before it opened its end of the channel, the other process never
// will: the survivor's worker stops waiting for it at once, not after the
// full open wait, and takes the pipes with it.
TEST_F(MessageGatewayTest, AWaitForAnEndedOtherSideStopsAtOnce) {
  struct Case {
    const char* name;
    bool child;
  };
  const Case cases[] = {{"parent whose child ended", false}, {"child whose parent ended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The id of a process that has already exited. The parent fake reports it as the child's id,
    // and the child case passes it as --pid.
    const pid_t ended = testing_support::EndedProcess();
    ASSERT_GT(ended, 0);
    FakeGatewayNeighbours fake;
    // The child case must also be an administrator, since a child that is not elevated fails init
    // before any channel.
    fake.administrator = c.child;
    fake.child = c.child;
    fake.childPid = ended;
    auto gateway = std::make_unique<MessageGateway>(fake);
    KIVOUtils::CommandLineParser commandLine;
    if (c.child) {
      commandLine = ChildCommandLine(gateway->getChannelName());
      (void)commandLine.setValueForArgument("pid", std::to_string(ended));
    }
    // The 5 s bound passes only if the worker noticed the ended process rather than waiting out
    // the open.
    const auto start = std::chrono::steady_clock::now();
    // Init itself succeeds; the failure comes later, when the worker's open fails, it logs the
    // error and it ends.
    ASSERT_TRUE(gateway->InitMessageGateway(commandLine));
    EXPECT_TRUE(gateway->waitForTermination());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log_.logged("50 MessageGateway Error initializing IPC"));
    EXPECT_FALSE(gateway->isChannelUp());
    EXPECT_FALSE(PipesExist(gateway->getChannelName()));
    RemovePipes(gateway->getChannelName());
  }
}

// The fake is a child but not an administrator, so init fails, yet the pipename argument has
// already replaced the 36-character GUID by then.
TEST_F(MessageGatewayTest, ChannelNameIsAGuidUntilPipenameIsGiven) {
  FakeGatewayNeighbours fake;
  fake.child = true;
  MessageGateway gateway(fake);
  EXPECT_EQ(gateway.getChannelName().size(), 36u);
  MessageGateway other(fake);
  EXPECT_NE(other.getChannelName(), gateway.getChannelName());

  KIVOUtils::CommandLineParser commandLine = ChildCommandLine("channel-7");
  EXPECT_FALSE(gateway.InitMessageGateway(commandLine));
  EXPECT_EQ(gateway.getChannelName(), "channel-7");
}

TEST_F(MessageGatewayTest, WaitForTerminationReturnsAtOnceWithoutChannel) {
  FakeGatewayNeighbours fake;
  MessageGateway gateway(fake);
  // No channel was ever opened, so there is no worker to wait for, yet the waiting line is still
  // logged.
  EXPECT_TRUE(gateway.waitForTermination());
  EXPECT_TRUE(log_.logged("20 MessageGateway Waiting for IPC channel to terminate."));
}

// Packets handed in directly, as the worker hands them, with no channel.
TEST_F(MessageGatewayTest, PacketsAreDispatchedByIdUpToTheirFirstNul) {
  const std::string viewXml = "<msg><message>showScreen</message><data>{\"a\":\"b\"}</data></msg>";
  const std::string proxyXml =
      "<proxydata><username>proxy-user</username><password>proxy-secret</password>"
      "<remember>@</remember></proxydata>";
  // Puts the remember text in place of the single @ in proxyXml.
  auto proxy = [&](const std::string& remember) {
    std::string xml = proxyXml;
    return xml.replace(xml.find('@'), 1, remember);
  };
  struct Case {
    const char* name;
    bool child;
    CBPacket packet;
    bool goesOn;
    std::vector<std::string> calls;
    const char* line;  // "" when no line is expected
  };
  // Ids 2 and 3 carry view messages from and to the view, 6 and 8 the workflow blocks, 7 proxy
  // data, 9 the shared value and 1 init data. Only 4 and 5 make handlePacket return false, which
  // ends the worker.
  const Case cases[] = {
      {"view message from the view",
       false,
       Packet(2, viewXml),
       true,
       {"receiveMessageFromView(showScreen,{\"a\":\"b\"})"},
       "30 MessageGateway Message received from other viewMediator: 'showScreen' fromView:1"},
      {"view message to the view",
       false,
       Packet(3, viewXml),
       true,
       {"sendMessageToView(showScreen,{\"a\":\"b\"})"},
       "30 MessageGateway Message received from other viewMediator: 'showScreen' fromView:0"},
      {"view message to the view in the child, which shows none",
       true,
       Packet(3, viewXml),
       true,
       {},
       "50 MessageGateway Refusing view message 'showScreen' towards the page: this process shows "
       "none."},
      {"view message that is not XML", false, Packet(2, "<msg>"), true, {}, ""},
      {"state block up to its NUL, length claimed past it",
       false,
       Packet(6, std::string("QUJD\0garbage", 12), 400),
       true,
       {"applyStateFromOtherProcess(QUJD)"},
       ""},
      {"progress block",
       true,
       Packet(8, "QUJDRA=="),
       true,
       {"applyProgressFromOtherProcess(QUJDRA==)"},
       ""},
      {"progress block, length claimed shorter than its text",
       true,
       Packet(8, "QUJDRA==", 2),
       true,
       {"applyProgressFromOtherProcess(QUJDRA==)"},
       ""},
      {"proxy credentials remembered",
       true,
       Packet(7, proxy("true")),
       true,
       {"setProxyCredentials(proxy-user,proxy-secret,true)",
        "setViewProxyCredentials(proxy-user,proxy-secret)",
        "setAnalyticsProxyAuthentication(proxy-user,proxy-secret)"},
       ""},
      {"remember \"True\" clears the flag",
       false,
       Packet(7, proxy("True")),
       true,
       {"setProxyCredentials(proxy-user,proxy-secret,false)",
        "setViewProxyCredentials(proxy-user,proxy-secret)",
        "setAnalyticsProxyAuthentication(proxy-user,proxy-secret)"},
       ""},
      {"shared value", false, Packet(9, "7.1.0"), true, {"setSharedValue(7.1.0)"}, ""},
      {"init data in the parent is ignored",
       false,
       Packet(1, "<init><sessionId>s</sessionId></init>"),
       true,
       {},
       ""},
      {"init data in the child",
       true,
       Packet(1, "<init><sessionId>s</sessionId></init>"),
       true,
       {"applyInitData()"},
       ""},
      {"init data that is not XML", true, Packet(1, "session"), true, {}, ""},
      {"id 12", false, Packet(12, "x"), true, {}, "30 MessageGateway Unhandled IPC message: 12"},
      {"id 0", true, Packet(0, ""), true, {}, "30 MessageGateway Unhandled IPC message: 0"},
      {"error packet",
       false,
       Packet(4, "Pipe is closed on other end or is invalid"),
       false,
       {},
       "30 MessageGateway Error CB_PktID_Terminate"},
      {"terminate packet with any text",
       true,
       Packet(5, "InvalidParent"),
       false,
       {},
       "30 MessageGateway Error CB_PktID_Terminate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    FakeGatewayNeighbours fake;
    // Child cases set both flags so the gateway acts as an elevated child. handlePacket is called
    // with no channel, as the worker would call it.
    fake.administrator = c.child;
    fake.child = c.child;
    MessageGateway gateway(fake);
    EXPECT_EQ(gateway.handlePacket(c.packet), c.goesOn);
    EXPECT_EQ(fake.calls(), c.calls);
    // An empty expected line means no line is checked.
    if (*c.line != '\0') {
      EXPECT_TRUE(log_.logged(c.line));
    }
    // In every case the proxy password must stay out of the log.
    EXPECT_FALSE(log_.anyLineContains("proxy-secret"));
    EXPECT_FALSE(gateway.isChannelUp());
  }
}

// A missing element is told apart from an empty one.
TEST_F(MessageGatewayTest, ChildReadsEachInitElementThatIsPresent) {
  FakeGatewayNeighbours fake;
  fake.administrator = true;
  fake.child = true;
  MessageGateway gateway(fake);
  ASSERT_TRUE(gateway.handlePacket(
      Packet(1,
             "<init><tempLocation>/tmp/x</tempLocation><installHelperPipeName>{P1}"
             "</installHelperPipeName><sessionId/><isVORWorkflow>true</isVORWorkflow>"
             "<userGuid>guid-1</userGuid><countryCode></countryCode><contextGUID>ctx</contextGUID>"
             "</init>")));
  // One packet gives exactly one recorded applyInitData.
  const auto received = fake.received();
  ASSERT_EQ(received.size(), 1u);
  const MessageGatewayNeighbours::ReceivedInitData& data = received[0];
  EXPECT_EQ(data.installHelperPipeName, "{P1}");
  EXPECT_EQ(data.installHelper2PipeName, std::nullopt);
  EXPECT_EQ(data.sessionId, "");
  EXPECT_EQ(data.vorWorkflow, "true");
  EXPECT_EQ(data.userGuid, "guid-1");
  EXPECT_EQ(data.userServiceLevel, std::nullopt);
  EXPECT_EQ(data.userServiceCode, std::nullopt);
  EXPECT_EQ(data.countryCode, "");
  EXPECT_EQ(data.contextGuid, "ctx");
  EXPECT_EQ(data.contextInit, std::nullopt);
}

// The parent's packets as a raw bridge on the child's side of the channel
// reads them; closing that side ends the parent's worker.
TEST_F(MessageGatewayTest, ParentWritesTheGoldenTextsOnTheChannel) {
  FakeGatewayNeighbours fake;
  // Filled in InitData's field order, so the golden init text below lists the same values in the
  // same order.
  fake.initData = {"/tmp/7A", "{P1}", "{P2}", "S-1",   "false", "guid-1",
                   "level",   "code", "FR",   "ctx-1", "true"};
  // A password with <, > and & shows that the proxy XML escapes it.
  fake.setContextProxyCredentials("proxy-user", "pa<ss>&", true);
  auto gateway = std::make_unique<MessageGateway>(fake);
  const std::string channel = gateway->getChannelName();
  KIVOUtils::CommandLineParser commandLine;
  ASSERT_TRUE(gateway->InitMessageGateway(commandLine));
  CommBridgeImpl child;
  // Opening the child's end with a raw bridge stands in for the elevated child. The parent's
  // worker sends its init data as soon as the channel is up, so it is the first packet read.
  ASSERT_EQ(child.initCommBridge(CommunicationBridge::PipeContextChild, channel, true, 20000,
                                 nullptr, nullptr),
            0);

  CBPacket packet;
  ASSERT_TRUE(ReadPacket(child, packet));
  EXPECT_EQ(packet.id, 1u);
  EXPECT_EQ(packet.aux, 0xFFFFu);
  EXPECT_EQ(packet.dataLength, packet.data.size() + 1);
  EXPECT_EQ(packet.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<init>\n"
            "  <tempLocation>/tmp/7A</tempLocation>\n"
            "  <installHelperPipeName>{P1}</installHelperPipeName>\n"
            "  <installHelper2PipeName>{P2}</installHelper2PipeName>\n"
            "  <sessionId>S-1</sessionId>\n"
            "  <isVORWorkflow>false</isVORWorkflow>\n"
            "  <userGuid>guid-1</userGuid>\n"
            "  <userServiceLevel>level</userServiceLevel>\n"
            "  <userServiceCode>code</userServiceCode>\n"
            "  <countryCode>FR</countryCode>\n"
            "  <contextGUID>ctx-1</contextGUID>\n"
            "  <contextInit>true</contextInit>\n"
            "</init>\n");

  // false means the message does not come from the view, so it goes as id 3 and the log says
  // fromView:0. The trailing newline in the data is kept.
  gateway->sendMessageToOtherViewMediator("showScreen", "{\"screen\":\"main\"}\n", false);
  ASSERT_TRUE(ReadPacket(child, packet));
  EXPECT_EQ(packet.id, 3u);
  EXPECT_EQ(packet.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<msg>\n"
            "  <message>showScreen</message>\n"
            "  <data>{\"screen\":\"main\"}\n</data>\n"
            "</msg>\n");
  EXPECT_TRUE(log_.logged(
      "30 MessageGateway Sending message to other viewMediator: 'showScreen' fromView:0"));

  gateway->sendProxyData();
  ASSERT_TRUE(ReadPacket(child, packet));
  EXPECT_EQ(packet.id, 7u);
  EXPECT_EQ(packet.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<proxydata>\n"
            "  <username>proxy-user</username>\n"
            "  <password>pa&lt;ss&gt;&amp;</password>\n"
            "  <remember>true</remember>\n"
            "</proxydata>\n");

  // The value goes as the bare text. The sender also applies it locally, which is why
  // setSharedValue shows up in the parent's own fake.
  gateway->sendValueToOtherProcess("7.1.0");
  ASSERT_TRUE(ReadPacket(child, packet));
  EXPECT_EQ(packet.id, 9u);
  EXPECT_EQ(packet.data, "7.1.0");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"elevateAndLaunchProcess(" + channel + ")",
                                                    "setSharedValue(7.1.0)"}));

  // An unknown id leaves the channel up.
  ASSERT_EQ(child.CBWritePacket(Packet(12, "x")), 0);
  // Its arrival shows the worker kept reading after the unknown id.
  ASSERT_EQ(child.CBWritePacket(Packet(9, "after")), 0);
  ASSERT_TRUE(fake.waitForCall("setSharedValue(after)"));
  EXPECT_TRUE(log_.logged("30 MessageGateway Unhandled IPC message: 12"));
  EXPECT_TRUE(gateway->isChannelUp());
  // Closing the raw end makes the parent's worker see the end of the channel, log the terminate
  // line and stop.
  child.closeBridge();
  EXPECT_TRUE(gateway->waitForTermination());
  EXPECT_FALSE(gateway->isChannelUp());
  EXPECT_TRUE(log_.logged("30 MessageGateway Error CB_PktID_Terminate"));
  EXPECT_TRUE(log_.logged("10 MessageGateway Successfully closed IPC channel"));
  // Once the channel has ended, a send is refused just as when there was no channel.
  EXPECT_EQ(gateway->sendPacket(MessageGateway::CB_PktID_Value, "late"), -4);
  gateway.reset();
  RemovePipes(channel);
}

TEST_F(MessageGatewayTest, ChildGetsTheInitDataWhenTheChannelOpensAndAgainWhenSent) {
  GatewayPair pair;
  // vorWorkflow and contextInit are the reverse of the golden test's values, so two swapped fields
  // would be caught.
  pair.parentFake.initData = {"/tmp/7A", "{P1}", "{P2}", "S-1",   "true", "guid-1",
                              "level",   "code", "FR",   "ctx-1", "false"};
  ASSERT_TRUE(pair.Open());
  EXPECT_TRUE(pair.parent->isChannelUp());
  EXPECT_TRUE(pair.child->isChannelUp());
  EXPECT_EQ(pair.parentFake.calls().front(), "elevateAndLaunchProcess(" + pair.channel + ")");
  EXPECT_EQ(ZirMarkers(),
            (std::vector<std::string>{"rez-security-prompt", "rez-security-prompt-yes"}));
  EXPECT_EQ(IngestEvents(),
            (std::vector<std::vector<std::string>>{
                {"rez-security-prompt", "Boot Strap", "check", "elevated-security", "required"},
                {"rez-security-prompt-yes", "Boot Strap", "input", "credentials", "yes"}}));
  EXPECT_TRUE(log_.logged("30 MessageGateway User provided credentials on the elevation prompt."));
  EXPECT_TRUE(log_.logged("10 MessageGateway Validating parent process"));
  // Logged once by each gateway.
  EXPECT_EQ(CountLines("20 MessageGateway Successfully initialized MessageGateway."), 2);

  // This first init data came when the channel opened, before any explicit send.
  MessageGatewayNeighbours::ReceivedInitData data = pair.childFake.received().at(0);
  EXPECT_EQ(data.installHelperPipeName, "{P1}");
  EXPECT_EQ(data.installHelper2PipeName, "{P2}");
  EXPECT_EQ(data.sessionId, "S-1");
  EXPECT_EQ(data.vorWorkflow, "true");
  EXPECT_EQ(data.userGuid, "guid-1");
  EXPECT_EQ(data.userServiceLevel, "level");
  EXPECT_EQ(data.userServiceCode, "code");
  EXPECT_EQ(data.countryCode, "FR");
  EXPECT_EQ(data.contextGuid, "ctx-1");
  EXPECT_EQ(data.contextInit, "false");

  // Sent again with later values (the workflow reached the main screen).
  pair.parentFake.initData.userGuid = "guid-2";
  pair.parent->sendInitData();
  // The child sends no init data; a parent ignores one.
  pair.child->sendInitData();
  // The send itself succeeds; it is the receiving parent that drops an init packet.
  EXPECT_EQ(pair.child->sendPacket(MessageGateway::CB_PktID_InitData,
                                   "<init><sessionId>S-9</sessionId></init>"),
            0);
  // Sent after the child's init packets. Since the parent applies the marker, it has already
  // handled those packets, so the loop below can check that none was applied.
  pair.child->sendValueToOtherProcess("marker");
  ASSERT_TRUE(pair.parentFake.waitForCall("setSharedValue(marker)"));
  for (const std::string& call : pair.parentFake.calls()) EXPECT_NE(call, "applyInitData()");
  // The two directions are not ordered: the child's marker may reach the
  // parent before the parent's init data reaches the child.
  ASSERT_TRUE(pair.childFake.waitForCall("applyInitData()", 2));
  const auto received = pair.childFake.received();
  ASSERT_EQ(received.size(), 2u);
  // The second application carries the value changed before the resend.
  EXPECT_EQ(received[1].userGuid, "guid-2");
}

TEST_F(MessageGatewayTest, MessagesBlocksAndCredentialsCrossBothWays) {
  GatewayPair pair;
  ASSERT_TRUE(pair.Open());
  // Set before sendProxyData, which reads them from the parent's context.
  pair.parentFake.setContextProxyCredentials("proxy-user", "proxy-secret", true);

  // true means the message comes from the view, so the child gets it through
  // receiveMessageFromView. The child's false below reaches the parent through sendMessageToView.
  pair.parent->sendMessageToOtherViewMediator("installLocationChosen", "{\"path\":\"/A\"}", true);
  pair.child->sendMessageToOtherViewMediator("showMainScreen", "{\"x\":\"1\"}\n", false);
  EXPECT_EQ(pair.parent->sendPacket(MessageGateway::CB_PktID_WorkflowState, "U1RBVEU="), 0);
  EXPECT_EQ(pair.child->sendPacket(MessageGateway::CB_PktID_WorkflowProgress, "UFJPRw=="), 0);
  pair.parent->sendProxyData();
  pair.child->sendValueToOtherProcess("7.1.0");

  // Each direction is checked on its own receiving side. The child's proxy packet fans out to the
  // context, the view mediator and analytics.
  for (const char* call :
       {"receiveMessageFromView(installLocationChosen,{\"path\":\"/A\"})",
        "applyStateFromOtherProcess(U1RBVEU=)", "setProxyCredentials(proxy-user,proxy-secret,true)",
        "setViewProxyCredentials(proxy-user,proxy-secret)",
        "setAnalyticsProxyAuthentication(proxy-user,proxy-secret)"}) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(pair.childFake.waitForCall(call));
  }
  for (const char* call : {"sendMessageToView(showMainScreen,{\"x\":\"1\"}\n)",
                           "applyProgressFromOtherProcess(UFJPRw==)", "setSharedValue(7.1.0)"}) {
    SCOPED_TRACE(call);
    EXPECT_TRUE(pair.parentFake.waitForCall(call));
  }
  EXPECT_TRUE(log_.logged(
      "30 MessageGateway Message received from other viewMediator: 'installLocationChosen' "
      "fromView:1"));
  // Neither side may log the password it sent or received.
  EXPECT_FALSE(log_.anyLineContains("proxy-secret"));
  EXPECT_TRUE(pair.parent->isChannelUp());
  EXPECT_TRUE(pair.child->isChannelUp());
}

// The proxy check may find credentials before the elevated child has
// connected: they follow once it has, rather than being lost.
TEST_F(MessageGatewayTest, ProxyCredentialsSentBeforeTheChildConnectsFollowOnceItDoes) {
  FakeGatewayNeighbours parentFake;
  FakeGatewayNeighbours childFake;
  childFake.administrator = true;
  childFake.child = true;
  parentFake.setContextProxyCredentials("early-user", "early-secret", false);
  auto parent = std::make_unique<MessageGateway>(parentFake);
  const std::string channel = parent->getChannelName();
  KIVOUtils::CommandLineParser parentCommandLine;
  // The parent fake has no elevation hook here, so no child opens the channel during init.
  ASSERT_TRUE(parent->InitMessageGateway(parentCommandLine));

  // No child end is open yet. The gateway logs that it keeps the credentials, and sends them once
  // the channel is up.
  parent->sendProxyData();
  EXPECT_TRUE(
      log_.logged("30 MessageGateway Proxy credentials will be sent once the IPC channel is up."));
  auto child = std::make_unique<MessageGateway>(childFake);
  KIVOUtils::CommandLineParser childCommandLine = ChildCommandLine(channel);
  // The child is started by hand on the parent's channel, after the credentials were sent.
  ASSERT_TRUE(child->InitMessageGateway(childCommandLine));
  EXPECT_TRUE(childFake.waitForCall("setProxyCredentials(early-user,early-secret,false)"));

  // Same teardown order as GatewayPair: flags first, then child, then parent, then the pipes.
  parentFake.terminating = true;
  childFake.terminating = true;
  child.reset();
  parent.reset();
  RemovePipes(channel);
}

// The parent's worker ends on packet 5 and closes its pipes; the child's
// bridge turns that into packet 4, which ends the child's worker.
TEST_F(MessageGatewayTest, TerminatePacketEndsTheChannelOnBothSides) {
  GatewayPair pair;
  ASSERT_TRUE(pair.Open());
  // The child asks the parent to end; the text is not read.
  EXPECT_EQ(pair.child->sendPacket(MessageGateway::CB_PktID_Terminate, "InvalidParent"), 0);
  EXPECT_TRUE(pair.parent->waitForTermination());
  EXPECT_TRUE(pair.child->waitForTermination());
  EXPECT_FALSE(pair.parent->isChannelUp());
  EXPECT_FALSE(pair.child->isChannelUp());
  // Each side logs the terminate line and the close line once.
  EXPECT_EQ(CountLines("30 MessageGateway Error CB_PktID_Terminate"), 2);
  EXPECT_EQ(CountLines("10 MessageGateway Successfully closed IPC channel"), 2);
}

// Destroying one side, with or without the run's terminate flag, ends its
// worker and closes its pipes; the other side's worker then ends too.
TEST_F(MessageGatewayTest, DestroyingOneSideWhileTheChannelIsUpEndsBothWorkers) {
  // Runs once with the dying child's terminate flag set and once without, showing that destruction
  // alone ends its worker.
  for (bool terminateFlag : {true, false}) {
    SCOPED_TRACE(terminateFlag ? "terminate flag set" : "destroyed alone");
    log_.clear();
    GatewayPair pair;
    ASSERT_TRUE(pair.Open());
    // A packet from the child first: from then on the parent's bridge takes
    // the end of the child's pipe as a close at once.
    pair.child->sendValueToOtherProcess("hello");
    ASSERT_TRUE(pair.parentFake.waitForCall("setSharedValue(hello)"));
    // The flag is set on the child alone; the parent's worker must end only because the child's
    // pipe went away.
    pair.childFake.terminating = terminateFlag;
    pair.child.reset();
    EXPECT_TRUE(pair.parent->waitForTermination());
    EXPECT_FALSE(pair.parent->isChannelUp());
    // Only the parent's worker, still alive, logs the terminate line.
    EXPECT_EQ(CountLines("30 MessageGateway Error CB_PktID_Terminate"), 1);
    // Nothing waits for a channel that has ended: a send answers at once
    // (one that waits for a channel still to come takes a second).
    const auto sent = std::chrono::steady_clock::now();
    // The parent's channel is gone, so the send is refused.
    EXPECT_EQ(pair.parent->sendPacket(MessageGateway::CB_PktID_Value, "late"), -4);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
  }
}

}  // namespace
