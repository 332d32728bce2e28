/*
 * Tests AnalyticsManager's event lookup and send paths through ScriptedManager, a manager whose
 * send result the test scripts and which lists the GUIDs it sent. An event is found only by the
 * exact pointer Create returned, not by equal text. A synchronous send that did not succeed leaves
 * the event pending. A queued send needs the sender thread that Start runs, and a raw post without
 * an endpoint fails before anything is sent.
 */
#include "analytics/AnalyticsManager.h"

#include <gtest/gtest.h>

#include <string>

#include "analytics/testing/ScriptedManager.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/LogLevel.h"

namespace {

using AnalyticsFramework::kAnalyticsFailed;
using AnalyticsFramework::kAnalyticsInvalidArgument;
using AnalyticsFramework::kAnalyticsNoContext;
using AnalyticsFramework::kAnalyticsNoSuchEvent;
using AnalyticsFramework::kAnalyticsProxyAuth;
using AnalyticsFramework::kAnalyticsSuccess;
using AnalyticsFramework::kAnalyticsTimedOut;
using testing_support::ScriptedManager;

int kLogger;  // any non-null logger: the manager logs

TEST(AnalyticsManagerTest, OnlyTheVeryGuidPointerFindsItsEvent) {
  ScriptedManager manager;
  const char* guid = manager.Create();
  ASSERT_NE(guid, nullptr);
  // The copy has the same text as the GUID but a different address, so the next two lookups show
  // that equal text alone does not find the event.
  const std::string copy = guid;
  EXPECT_EQ(manager.addPropertyToEvent(copy.c_str(), "a", "b"), kAnalyticsNoSuchEvent);
  EXPECT_EQ(manager.sendEvent("key", copy.c_str(), EVENT_SEND_SYNCHRONOUS), kAnalyticsNoSuchEvent);
  // A null GUID is an invalid argument, a different code from a GUID that finds nothing.
  EXPECT_EQ(manager.sendEvent("key", nullptr, EVENT_SEND_SYNCHRONOUS), kAnalyticsInvalidArgument);
  EXPECT_EQ(manager.addPropertyToEvent(guid, "a", "b"), kAnalyticsSuccess);
  // A null property name gets its own code, and the event stays usable: the send below still
  // succeeds.
  EXPECT_EQ(manager.addPropertyToEvent(guid, nullptr, "b"), AnalyticsFramework::kAnalyticsNoGuid);
  EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_SYNCHRONOUS), kAnalyticsSuccess);
  // Sent lists GUID texts, so it is compared against the copy; one entry for the one successful
  // send.
  EXPECT_EQ(manager.Sent(), (std::vector<std::string>{copy}));
}

// A send that failed leaves the event pending, so the same GUID may be sent
// again; one that was handed over is found no more.
TEST(AnalyticsManagerTest, WhatASynchronousResultDoesToTheEvent) {
  const struct Case {
    const char* name;
    int result;
    bool sendableAgain;
    bool markedSent;  // a send attempt ended with a result other than "no context"
  } cases[] = {
      {"sent", kAnalyticsSuccess, false, true},
      {"failed", kAnalyticsFailed, true, true},
      {"timed out", kAnalyticsTimedOut, true, true},
      {"proxy authentication", kAnalyticsProxyAuth, true, true},
      {"no context", kAnalyticsNoContext, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedManager manager;
    // Scripts what the first send returns; the loop then rescripts success so the second send
    // shows only whether the GUID is still found.
    manager.SetResult(c.result);
    const char* guid = manager.Create();
    EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_SYNCHRONOUS), c.result);
    ASSERT_NE(manager.LastRecord(), nullptr);
    // The record stays readable after the send, so its sent flag can be checked: false only for
    // "no context".
    EXPECT_EQ(manager.LastRecord()->getIsEventSent(), c.markedSent);
    manager.SetResult(kAnalyticsSuccess);
    // Example: for "sent" the first send hands the event over and this send gets
    // kAnalyticsNoSuchEvent; for "failed" the event was still pending and this send succeeds.
    EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_SYNCHRONOUS),
              c.sendableAgain ? kAnalyticsSuccess : kAnalyticsNoSuchEvent);
    // Either way the event is gone after the second send, so a late property finds nothing.
    EXPECT_EQ(manager.addPropertyToEvent(guid, "late", "x"), kAnalyticsNoSuchEvent);
  }
}

TEST(AnalyticsManagerTest, QueuedSendWithoutSenderThreadIsRefusedAndStaysPending) {
  testing_support::ComponentLogCapture log;
  // The logger is needed, otherwise the refusal line would not be captured.
  ScriptedManager manager(&kLogger);
  const char* guid = manager.Create();
  EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsFailed);
  // The expected line is the level number, the component and the message, word for word.
  EXPECT_TRUE(log.logged(std::to_string(kivo::INFO) + " ScriptedManager Thread is not live. So " +
                         "event with guid '" + guid + "' will NOT not be sent"));
  // Nothing was queued, so the discard returns at once with success, and the refused event is
  // still pending and takes properties.
  EXPECT_EQ(manager.discardAllQueuedEventsAfterTimeout(5), kAnalyticsSuccess);
  EXPECT_EQ(manager.addPropertyToEvent(guid, "still", "pending"), kAnalyticsSuccess);
}

TEST(AnalyticsManagerTest, QueuedEventIsHandedOverAndSentByTheThread) {
  ScriptedManager manager;
  manager.Start();
  const char* guid = manager.Create();
  const std::string text = guid;
  EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsSuccess);
  // A queued send that was accepted hands the event over, so sending the same GUID again finds
  // nothing.
  EXPECT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsNoSuchEvent);
  // Stop ends the sender thread (the processor tests count threads), so the queued send has
  // finished before Sent is read.
  manager.Stop();
  EXPECT_EQ(manager.Sent(), (std::vector<std::string>{text}));
}

// Without a host nothing is posted, and nothing waits.
TEST(AnalyticsManagerTest, RawPostWithoutEndpointFailsAtOnce) {
  ScriptedManager manager;
  std::string response = "unchanged";
  // The empty endpoint arguments make the post fail, and the response is left as it was.
  EXPECT_EQ(manager.sendRawData(response, "body", {}, {}), kAnalyticsFailed);
  EXPECT_EQ(response, "unchanged");
}

}  // namespace
