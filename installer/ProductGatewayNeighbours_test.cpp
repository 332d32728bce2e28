/*
 * Tests ProductGatewayNeighbours against the ApplicationContext singleton and the real ingest and
 * ZIR wrappers. The tests cover how received init data reaches each field, the GUID check on
 * install helper channel names, the init data built for a child, packets handed to the context's
 * own gateway, and elevation outside an installer bundle. SetUp plants "old" values, so each test
 * can tell a field that was kept from one that was overwritten. TearDown destroys the singleton so
 * that the next test starts from a fresh context.
 */
#include "installer/ProductGatewayNeighbours.h"

#include <gtest/gtest.h>

#include <string>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowStateBlock.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGateway.h"
#include "messaging/testing/ChannelNameCases.h"
#include "testing/TempRoot.h"

namespace {

using Received = MessageGatewayNeighbours::ReceivedInitData;
using testing_support::TempRoot;

// Both names are in the GUID form ChannelName accepts and differ only in their last digit, so a
// swap between the two helpers would show.
constexpr char kChannel1[] = "{0F6F9E0A-8D5B-4C1E-9B6A-3E2D1C0B9A81}";
constexpr char kChannel2[] = "{0F6F9E0A-8D5B-4C1E-9B6A-3E2D1C0B9A82}";

// The ingest common fields as the next event carries them.
IngestWrapper::Fields IngestCommonFields() {
  IngestWrapper* ingest = IngestWrapper::getInstance();
  // A probe event is sent because the common fields are only visible on a recorded event; the last
  // recorded one reflects the wrappers' current state.
  ingest->sendEvent("probe", "", "t", "s", "", {});
  return ingest->recentEvents().back();
}

CommunicationBridge::CBPacket Packet(unsigned int id, const std::string& text) {
  CommunicationBridge::CBPacket packet;
  packet.id = id;
  packet.aux = CommunicationBridge::kCBAux;
  // The length counts the text plus one byte: "7.1.0" has 5 characters and gives 6.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  packet.data = text;
  return packet;
}

class ProductGatewayNeighboursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ApplicationContext::getInstance();
    // The old names are set directly rather than through applyInitData, so they need not pass the
    // GUID check; they only mark a value that was kept.
    context_->setInstallHelperPipeNames("{OLD-1}", "{OLD-2}");
    context_->setSessionId("old-session");
    context_->setVORWorkflow("false");
    IngestWrapper::getInstance()->setUserGuid("old-guid");
    IngestWrapper::getInstance()->setServiceLevel("old-level");
    ETSWrapper::getInstance()->setUserGuid("old-guid");
    ETSWrapper::getInstance()->setCountryCode("old-country");
    context_->getProductInfo().SetContextGuid("old-context", "false");
  }
  // Destroying the singleton drops every value set during the test, including the planted old
  // ones.
  void TearDown() override { ApplicationContext::destroyInstance(); }

  TempRoot root_;
  ApplicationContext* context_ = nullptr;
};

TEST_F(ProductGatewayNeighboursTest, EveryReceivedElementReachesItsField) {
  ProductGatewayNeighbours neighbours(*context_);
  Received data;
  data.installHelperPipeName = kChannel1;
  data.installHelper2PipeName = kChannel2;
  data.sessionId = "S-1";
  data.vorWorkflow = "true";
  data.userGuid = "guid-1";
  data.userServiceLevel = "level-1";
  data.userServiceCode = "code-1";
  data.countryCode = "FR";
  data.contextGuid = "ctx-1";
  data.contextInit = "true";
  // Every element is present and the channel names are GUIDs, so each field should take the
  // received value.
  neighbours.applyInitData(data);

  EXPECT_EQ(context_->getInstallHelperPipeName(), kChannel1);
  EXPECT_EQ(context_->getInstallHelper2PipeName(), kChannel2);
  EXPECT_EQ(context_->getSessionId(), "S-1");
  EXPECT_EQ(context_->getVORWorkflow(), "true");
  const IngestWrapper::Fields fields = IngestCommonFields();
  EXPECT_EQ(fields.at("event.user_guid"), "guid-1");
  EXPECT_EQ(fields.at("user.service_level"), "level-1");
  EXPECT_EQ(fields.at("user.service_code"), "code-1");
  EXPECT_EQ(fields.at("qvi.countryCode"), "FR");
  EXPECT_EQ(ETSWrapper::getInstance()->getUserGuid(), "guid-1");
  EXPECT_EQ(ETSWrapper::getInstance()->getCountryCode(), "FR");
  std::string generated;
  EXPECT_EQ(context_->getProductInfo().GetContextGuid(generated), "ctx-1");
  EXPECT_EQ(generated, "true");
}

// Missing elements leave the context as it was and empty ones leave the
// ingest fields; the ZIR facts and the context GUID take what was read.
TEST_F(ProductGatewayNeighboursTest, MissingOrEmptyElementsFollowEachFieldsRule) {
  ProductGatewayNeighbours neighbours(*context_);
  Received data;
  data.installHelperPipeName = kChannel1;
  // Present but empty, which the ingest setters ignore; countryCode, sessionId and the second
  // channel name are left missing.
  data.userGuid = "";
  data.userServiceLevel = "";
  data.contextGuid = "ctx-2";
  neighbours.applyInitData(data);

  EXPECT_EQ(context_->getInstallHelperPipeName(), kChannel1);
  // The second name was missing, so the setter was given the context's own current value.
  EXPECT_EQ(context_->getInstallHelper2PipeName(), "{OLD-2}");
  EXPECT_EQ(context_->getSessionId(), "old-session");
  EXPECT_EQ(context_->getVORWorkflow(), "false");
  const IngestWrapper::Fields fields = IngestCommonFields();
  EXPECT_EQ(fields.at("event.user_guid"), "old-guid");
  EXPECT_EQ(fields.at("user.service_level"), "old-level");
  // The ingest country was never set in SetUp and the received one was missing, so the field is
  // absent rather than empty.
  EXPECT_EQ(fields.count("qvi.countryCode"), 0u);
  // The ZIR wrapper takes the empty and missing elements as "", overwriting "old-guid" and
  // "old-country".
  EXPECT_EQ(ETSWrapper::getInstance()->getUserGuid(), "");
  EXPECT_EQ(ETSWrapper::getInstance()->getCountryCode(), "");
  std::string generated;
  EXPECT_EQ(context_->getProductInfo().GetContextGuid(generated), "ctx-2");
}

// The child hands the install helpers' channel names to a helper that runs
// as root: a name not in the GUID form the parent makes is refused, logged
// once without its text, and the child keeps its own.
TEST_F(ProductGatewayNeighboursTest, InstallHelperChannelNamesAreTakenOnlyAsGuids) {
  // Each channel-name case is tried in both helper slots, so the check and the fallback are shown
  // for either name.
  for (const testing_support::ChannelNameCase& c : testing_support::ChannelNameCases()) {
    SCOPED_TRACE(c.name);
    for (const bool second : {false, true}) {
      SCOPED_TRACE(second ? "second helper" : "first helper");
      // Both names are reset on each pass; otherwise a name accepted on one pass would become the
      // expected fallback of the next.
      context_->setInstallHelperPipeNames("{OLD-1}", "{OLD-2}");
      // The capture lives for a single pass, so each pass's log holds at most its own refusal.
      testing_support::ComponentLogCapture log;
      ProductGatewayNeighbours neighbours(*context_);
      Received data;
      (second ? data.installHelper2PipeName : data.installHelperPipeName) = c.channel;
      neighbours.applyInitData(data);
      // An accepted name replaces the slot's value; a refused one leaves that slot's old value.
      const std::string expected = c.accepted ? c.channel : second ? "{OLD-2}" : "{OLD-1}";
      EXPECT_EQ(
          second ? context_->getInstallHelper2PipeName() : context_->getInstallHelperPipeName(),
          expected);
      // The other slot was missing in the data, so it must keep its old name whatever the case.
      EXPECT_EQ(
          second ? context_->getInstallHelperPipeName() : context_->getInstallHelper2PipeName(),
          second ? "{OLD-1}" : "{OLD-2}");
      const std::vector<std::string> texts = log.texts();
      const std::vector<std::string> refusal = {
          "50 MessageGateway Refusing an install helper channel name of the init data: it is "
          "not a GUID."};
      // A refusal gives exactly one line whose text does not contain the refused name; an accepted
      // name logs nothing.
      EXPECT_EQ(texts, c.accepted ? std::vector<std::string>{} : refusal);
    }
  }
}

TEST_F(ProductGatewayNeighboursTest, InitDataComesFromTheContext) {
  // The four user facts are set in the order guid, service level, service code, country, matching
  // the checks below.
  context_->setUserFacts({"guid-1", "level-1", "code-1", "FR"});
  ProductGatewayNeighbours neighbours(*context_);
  const MessageGatewayNeighbours::InitData data = neighbours.getInitData();
  EXPECT_EQ(data.tempLocation, context_->getTempExtractionPath());
  // The extraction path is checked as non-empty, so the equality above cannot pass with two empty
  // strings.
  EXPECT_FALSE(data.tempLocation.empty());
  EXPECT_EQ(data.installHelperPipeName, "{OLD-1}");
  EXPECT_EQ(data.installHelper2PipeName, "{OLD-2}");
  EXPECT_EQ(data.sessionId, "old-session");
  EXPECT_EQ(data.vorWorkflow, "false");
  EXPECT_EQ(data.userGuid, "guid-1");
  EXPECT_EQ(data.userServiceLevel, "level-1");
  EXPECT_EQ(data.userServiceCode, "code-1");
  EXPECT_EQ(data.countryCode, "FR");
  EXPECT_EQ(data.contextGuid, "old-context");
  // The context GUID and its flag are the ones planted in SetUp, read through the same
  // out-parameter call that getInitData uses.
  EXPECT_EQ(data.contextInit, "false");
}

// Packets handed to the context's own gateway, as its worker would.
TEST_F(ProductGatewayNeighboursTest, ReceivedPacketsReachTheContextWorkflowAndSenders) {
  MessageGateway& gateway = *context_->getMessageGateway();
  // The proxy-data packet must reach the context and both analytics wrappers, which shows it is
  // routed to both setters.
  ASSERT_TRUE(gateway.handlePacket(
      Packet(7,
             "<proxydata><username>proxy-user</username><password>proxy-secret</password>"
             "<remember>true</remember></proxydata>")));
  std::string user;
  std::string password;
  bool remember = false;
  context_->getProxyCredentials(user, password, remember);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(password, "proxy-secret");
  EXPECT_TRUE(remember);
  ETSWrapper::getInstance()->getProxyAuthentication(user, password);
  EXPECT_EQ(password, "proxy-secret");
  IngestWrapper::getInstance()->getProxyAuthentication(user, password);
  EXPECT_EQ(user, "proxy-user");

  // A packet carrying only text is stored as the shared value exactly as sent.
  ASSERT_TRUE(gateway.handlePacket(Packet(9, "7.1.0")));
  EXPECT_EQ(context_->getSharedValue(), "7.1.0");

  WorkflowManager& workflow = *context_->getWorkflowManager();
  const uint32_t before = workflow.getState();
  WorkflowStateBlock block;
  block.state = POST_OQV_INSTALL_PARENT;
  const std::string full = block.encode();
  // A short block is refused and changes nothing.
  ASSERT_TRUE(gateway.handlePacket(Packet(6, full.substr(0, 16))));
  EXPECT_EQ(workflow.getState(), before);
  ASSERT_TRUE(gateway.handlePacket(Packet(6, full)));
  EXPECT_EQ(workflow.getState(), static_cast<uint32_t>(POST_OQV_INSTALL_PARENT));

  WorkflowProgressBlock progress;
  progress.overallProgress = 42;
  // A progress block cut to eight characters is likewise refused, so the overall progress must not
  // yet be 42.
  ASSERT_TRUE(gateway.handlePacket(Packet(8, progress.encode().substr(0, 8))));
  EXPECT_NE(workflow.getOverallProgress(), 42);
  ASSERT_TRUE(gateway.handlePacket(Packet(8, progress.encode())));
  // Only the full block applies the value 42.
  EXPECT_EQ(workflow.getOverallProgress(), 42);
}

// A test program has no installer bundle around it: there is nothing to
// relaunch elevated and no helper tool to bless.
TEST_F(ProductGatewayNeighboursTest, ElevationNeedsTheInstallersOwnBundle) {
  testing_support::ComponentLogCapture log;
  ProductGatewayNeighbours neighbours(*context_);
  pid_t childPid = -1;
  // A test binary has no installer bundle, so the call fails before launching and resets childPid
  // from -1 to 0.
  EXPECT_FALSE(neighbours.elevateAndLaunchProcess("channel", childPid));
  EXPECT_EQ(childPid, 0);
  EXPECT_EQ(log.levelOf("The installer's own executable cannot be found; nothing to elevate."), 50);
  // Blessing the helper tool also fails without the bundle.
  EXPECT_FALSE(neighbours.authorizeAndBlessHelper());
}

}  // namespace
