#include "messaging/MessageGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/testing/ComponentLogCapture.h"

namespace {

class MessageGatewayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ETSWrapper::DestroyInstance();
    IngestWrapper::DestroyInstance();
  }

  bool Logged(const std::string& line) const {
    const std::vector<std::string> texts = log_.texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }

  testing_support::ComponentLogCapture log_;
};

TEST_F(MessageGatewayTest, RoleDecidesWhetherTheRunMayGoOn) {
  struct Case {
    const char* name;
    bool administrator, child, gswb8;
    bool expected;
    const char* zirMarker;
    std::vector<std::string> ingest;  // context, subcategory, type, subtype, value/description
    const char* line;
  };
  const Case cases[] = {
      {"unelevated relaunch",
       false,
       true,
       false,
       false,
       "rez-init-failure",
       {"rez-init-failure", "Boot Strap", "error", "binary", "not-admin-and-child"},
       "50 MessageGateway Not admin and child process. Error case."},
      {"administrator without parent",
       true,
       false,
       false,
       true,
       "rez-security-prompt-skipped",
       {"rez-security-prompt-skipped", "Boot Strap", "check", "elevated-security", "skipped"},
       "30 MessageGateway Admin and not child process. No need for IPC"},
      {"administrator, switch on",
       true,
       false,
       true,
       true,
       "rez-security-prompt-skipped",
       {"rez-security-prompt-skipped", "Elevation+SSO+PII", "check", "elevated-security",
        "skipped"},
       "30 MessageGateway Admin and not child process. No need for IPC"},
      {"unelevated parent",
       false,
       false,
       false,
       false,
       "rez-security-prompt",
       {"rez-security-prompt", "Boot Strap", "check", "elevated-security", "required"},
       "50 MessageGateway Elevation through the privileged helper tool is not available in "
       "this build."},
      {"elevated child",
       true,
       true,
       false,
       false,
       "rez-init-failure",
       {"rez-init-failure", "Boot Strap", "error", "binary", "listen-ipc-failed"},
       "50 MessageGateway Failed to start listening to IPC Packets."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ETSWrapper::DestroyInstance();
    IngestWrapper::DestroyInstance();
    log_.clear();
    MessageGateway gateway;
    KIVOUtils::CommandLineParser commandLine;
    MessageGateway::RunRole role;
    role.administrator = c.administrator;
    role.elevatedChild = c.child;
    role.elevationSsoPiiSwitch = c.gswb8;
    EXPECT_EQ(gateway.InitMessageGateway(commandLine, role), c.expected);
    EXPECT_TRUE(Logged(c.line));

    const auto zir = ETSWrapper::getInstance()->queuedEvents();
    ASSERT_EQ(zir.size(), 1u);
    EXPECT_EQ(zir[0].params.at("eventType"), c.zirMarker);
    const auto ingest = IngestWrapper::getInstance()->queuedEvents();
    ASSERT_EQ(ingest.size(), 1u);
    const IngestWrapper::Fields& fields = ingest[0];
    EXPECT_EQ(fields.at("event.context_guid"), c.ingest[0]);
    EXPECT_EQ(fields.at("event.subcategory"), c.ingest[1]);
    EXPECT_EQ(fields.at("event.type"), c.ingest[2]);
    EXPECT_EQ(fields.at("event.subtype"), c.ingest[3]);
    if (c.ingest[2] == "error") {
      EXPECT_EQ(fields.at("event.error_code"), "1");
      EXPECT_EQ(fields.at("event.error_type"), "kpm");
      EXPECT_EQ(fields.at("event.error_desc"), c.ingest[4]);
    } else {
      EXPECT_EQ(fields.at("event.value"), c.ingest[4]);
    }
  }
}

TEST_F(MessageGatewayTest, ChannelNameIsAGuidUntilPipenameIsGiven) {
  MessageGateway gateway;
  EXPECT_EQ(gateway.getChannelName().size(), 36u);
  MessageGateway other;
  EXPECT_NE(other.getChannelName(), gateway.getChannelName());

  char program[] = "Install";
  char pipe[] = "--pipename=channel-7";
  char* argv[] = {program, pipe};
  KIVOUtils::CommandLineParser commandLine;
  commandLine.parseCommandLineArguments(2, argv);
  MessageGateway::RunRole child;
  child.elevatedChild = true;
  EXPECT_FALSE(gateway.InitMessageGateway(commandLine, child));
  EXPECT_EQ(gateway.getChannelName(), "channel-7");
}

TEST_F(MessageGatewayTest, WaitForTerminationReturnsAtOnceWithoutChannel) {
  MessageGateway gateway;
  EXPECT_TRUE(gateway.waitForTermination());
  EXPECT_TRUE(Logged("20 MessageGateway Waiting for IPC channel to terminate."));
}

}  // namespace
