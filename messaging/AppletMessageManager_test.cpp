/*
 * Exercises AppletMessageManager against an in-process fake host: each manager is initialised with
 * an InitializationStructure holding FakeHost, so every message sent through the gateway lands in
 * FakeHost, which records its name, payload, sender and target in global vectors and answers with
 * g_answer. The fixture clears those globals before each test. Managers enter the process-wide
 * registry, so each test finalizes what it registers; a leftover entry would become the manager
 * that GetInstance(nullptr) and the Core calls use in later tests.
 */
#include "messaging/AppletMessageManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "messaging/MessageObject.h"

namespace {

using VaskSDK::AppletMessageManager;
using VaskSDK::AppletMessageOutput;
using VaskSDK::InitializationStructure;
using VaskSDK::MessageObject;
using VaskSDK::MessageStruct;
using VaskSDK::ReleaseFunction;

// A host that records what reaches it and answers with `g_answer`.
std::string g_answer;
std::vector<std::string> g_names, g_payloads, g_senders, g_targets;

const char* FakeHost(const MessageStruct* record, ReleaseFunction* release) {
  // Copies the record into a MessageObject so its texts can be read as std::string.
  const MessageObject message(*record);
  g_names.push_back(message.messageName);
  g_payloads.push_back(message.payload);
  g_senders.push_back(message.senderAppletID + "/" + message.senderInstanceID);
  // Targets are recorded as type:appletID plus " async", e.g. "Applet:X async", so one string
  // checks three fields.
  g_targets.push_back(message.targetType + ":" + message.targetAppletID +
                      (message.isAsync ? " async" : ""));
  AppletMessageOutput output;
  output.text = g_answer;
  // Answers through GetOutput, so a non-empty g_answer goes back as a malloc'ed copy with a
  // release function and an empty one as "".
  return output.GetOutput(release);
}

// Builds the identity document for a given instance id; the other fields are fixed so tests can
// check them, with isHighDPI "1".
std::string Identity(const std::string& instance) {
  return "<CommandLineArguments><appletID>Test</appletID><appletVersion>2.0</appletVersion>"
         "<appletInstanceID>" +
         instance +
         "</appletInstanceID><appletDIR>/x</appletDIR><isHighDPI>1</isHighDPI>"
         "</CommandLineArguments>";
}

class AppletMessageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_names.clear();
    g_payloads.clear();
    g_senders.clear();
    g_targets.clear();
    g_answer.clear();
  }
  InitializationStructure host_{nullptr, &FakeHost, nullptr, nullptr, nullptr};
};

TEST_F(AppletMessageManagerTest, InitializeReadsItsIdentityAndRegisters) {
  AppletMessageManager manager;
  ASSERT_TRUE(manager.initialize(Identity("id-1").c_str(), &host_));
  EXPECT_EQ(manager.getAppletID(), "Test");
  EXPECT_EQ(manager.getAppletVersion(), "2.0");
  EXPECT_TRUE(manager.highDPI());
  EXPECT_EQ(AppletMessageManager::GetInstance("id-1"), &manager);
  // The first finalize removes the entry; the second finds nothing and returns false.
  EXPECT_TRUE(manager.finalize(nullptr));
  EXPECT_FALSE(manager.finalize(nullptr));
  EXPECT_EQ(AppletMessageManager::GetInstance("id-1"), nullptr);
}

TEST_F(AppletMessageManagerTest, MalformedIdentityStillInitializes) {
  AppletMessageManager manager;
  // An unterminated root makes the parse fail, so the identity stays empty, yet initialize returns
  // true and the manager registers under the empty id, which the finalize below removes.
  EXPECT_TRUE(manager.initialize("<CommandLineArguments>", &host_));
  EXPECT_EQ(manager.getAppletID(), "");
  EXPECT_TRUE(manager.finalize(nullptr));
}

TEST_F(AppletMessageManagerTest, AnyInstanceIsTheSmallestIdInByteOrder) {
  // Manager a registers second but under "B", which sorts before "b" in byte order, so it is the
  // one returned for a null or empty id.
  AppletMessageManager b, a;
  ASSERT_TRUE(b.initialize(Identity("b").c_str(), &host_));
  ASSERT_TRUE(a.initialize(Identity("B").c_str(), &host_));
  EXPECT_EQ(AppletMessageManager::GetInstance(nullptr), &a);
  EXPECT_EQ(AppletMessageManager::GetInstance(""), &a);
  EXPECT_TRUE(a.finalize(nullptr));
  EXPECT_TRUE(b.finalize(nullptr));
  EXPECT_EQ(AppletMessageManager::GetInstance(nullptr), nullptr);
}

TEST_F(AppletMessageManagerTest, SendersFillOnlyEmptySenderFields) {
  AppletMessageManager manager;
  ASSERT_TRUE(manager.initialize(Identity("me").c_str(), &host_));
  g_answer = "answered";
  EXPECT_EQ(manager.sendSyncMessageToCore("Ping", "p"), "answered");
  MessageObject own;
  own.senderAppletID = "Other";
  own.messageName = "Own";
  (void)manager.sendMessage(own);
  EXPECT_EQ(manager.sendAsyncMessageToApplet("X", "1.0", "Async", ""), "answered");
  (void)manager.sendSyncMessageToApplet("X", "1.0", "Sync", "");
  // The three helper sends get Test/me from the identity, while the hand-built message keeps its
  // own senderAppletID and only gains the instance id.
  EXPECT_EQ(g_senders, (std::vector<std::string>{"Test/me", "Other/me", "Test/me", "Test/me"}));
  // The hand-built message never set a target type, and its default is expected to read "Invalid".
  EXPECT_EQ(g_targets,
            (std::vector<std::string>{"Core:", "Invalid:", "Applet:X async", "Applet:X"}));
  EXPECT_TRUE(manager.finalize(nullptr));
}

TEST_F(AppletMessageManagerTest, UnhandledNameIsLoggedAndLeavesTheOutput) {
  testing_support::ComponentLogCapture log;
  AppletMessageManager manager;
  manager.addMessageHandler("Whole", [](const MessageObject& message) {
    return AppletMessageOutput{"whole " + message.payload, nullptr};
  });
  MessageObject message;
  message.messageName = "Whole";
  message.payload = "p";
  AppletMessageOutput output;
  // convertToMessageStruct gives the record processMessage reads; the handler's text ends up in
  // output.
  EXPECT_TRUE(manager.processMessage(message.convertToMessageStruct(), output));
  EXPECT_EQ(output.text, "whole p");
  message.messageName = "Nobody";
  // Preloads output so the check below proves a refused name leaves it untouched.
  output.text = "kept";
  EXPECT_FALSE(manager.processMessage(message.convertToMessageStruct(), output));
  EXPECT_EQ(output.text, "kept");
  EXPECT_EQ(log.levelOf("WARN: Nobody message is not defined"), 20);
}

TEST_F(AppletMessageManagerTest, LoadAndUnloadAppletReadTheCoreLibrarysAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    std::string instance;
    bool unloaded;
  };
  // Each case is one core answer for both calls: only XML with an instanceID node loads, and only
  // the exact text "true" unloads, so the XML answer loads but does not unload.
  const Case cases[] = {
      {"instance id given", "<result><instanceID>i-7</instanceID></result>", "i-7", false},
      {"not XML", "nonsense", "before", false},
      {"true unloads", "true", "before", true},
      {"TRUE does not", "TRUE", "before", false},
      {"a trailing blank does not", "true ", "before", false},
  };
  AppletMessageManager host;
  ASSERT_TRUE(host.initialize(Identity("host").c_str(), &host_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_answer = c.answer;
    std::string instance = "before";
    const bool loaded = VaskSDK::Core::LoadApplet("TMB_Native", "1.0", instance);
    // Loading counts as success exactly when the case expects a changed instance id.
    EXPECT_EQ(loaded, c.instance != "before");
    EXPECT_EQ(instance, c.instance);
    EXPECT_EQ(VaskSDK::Core::UnloadApplet("TMB_Native", "1.0", "i-7"), c.unloaded);
  }
  // Only the first recorded request is checked: the load from the first case, carrying the
  // caller's "before" id as an attribute.
  EXPECT_EQ(g_names.front(), "LoadApplet");
  EXPECT_NE(g_payloads.front().find(
                "<applet appletID=\"TMB_Native\" appletVersion=\"1.0\" instanceID=\"before\"/>"),
            std::string::npos)
      << g_payloads.front();
  // With the only manager finalized the registry is empty, so LoadApplet fails before sending and
  // leaves the id as it was.
  EXPECT_TRUE(host.finalize(nullptr));
  std::string instance = "unchanged";
  EXPECT_FALSE(VaskSDK::Core::LoadApplet("TMB_Native", "1.0", instance));
  EXPECT_EQ(instance, "unchanged");
}

}  // namespace
