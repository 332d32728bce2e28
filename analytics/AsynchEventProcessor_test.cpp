/*
 * Tests the processor through ScriptedManager, whose gate can hold the sender thread inside a
 * send. While the gate is closed, the tests fill or discard the queue and then check which GUIDs
 * were sent and which log lines appeared. They cover dropping the oldest records past kQueueLimit,
 * a discard that spares the record in flight, and a shutdown that sends everything and ends the
 * thread.
 */
#include "analytics/AsynchEventProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/testing/ScriptedManager.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "testing/ThreadCount.h"

namespace {

using AnalyticsFramework::AsynchEventProcessor;
using AnalyticsFramework::kAnalyticsSuccess;
using testing_support::ScriptedManager;
using testing_support::ThreadCount;

int kLogger;  // any non-null logger: the pipeline logs

// A service that never answers must not grow the queue: past the limit the
// oldest events go, each counted in the log, and the newest are sent.
TEST(AsynchEventProcessorTest, FullQueueDropsTheOldestAndCountsThem) {
  testing_support::ComponentLogCapture log;
  const size_t extra = 3;
  std::vector<std::string> guids;
  {
    ScriptedManager manager(&kLogger);
    manager.Start();
    manager.SetGateOpen(false);
    const char* held = manager.Create();
    guids.push_back(held);
    ASSERT_EQ(manager.sendEvent("key", held, EVENT_SEND_QUEUED), kAnalyticsSuccess);
    // The held event is now off the queue and inside the send, so every later event stays queued.
    manager.WaitForHeldSend();
    // 1003 events pushed into a queue of 1000 drop guids[1] to guids[3], in that order.
    for (size_t i = 0; i < AsynchEventProcessor::kQueueLimit + extra; ++i) {
      const char* guid = manager.Create();
      guids.push_back(guid);
      ASSERT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsSuccess);
    }
    manager.SetGateOpen(true);
    manager.Stop();
    std::vector<std::string> expected = {guids[0]};
    // The expected list is the held event followed by guids[4] to the end.
    expected.insert(expected.end(), guids.begin() + 1 + extra, guids.end());
    EXPECT_EQ(manager.Sent(), expected);
  }
  // The log is read after the manager's scope has ended, when all sending is over; the leading
  // number is the level each line was logged at.
  for (size_t i = 1; i <= extra; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(log.logged("40 AsynchEventProcessor Event queue full: dropped the oldest event '" +
                           guids[i] + "' (" + std::to_string(i) + " dropped so far)"));
  }
}

TEST(AsynchEventProcessorTest, DiscardDropsWhatIsQueuedButNotTheEventBeingSent) {
  testing_support::ComponentLogCapture log;
  ScriptedManager manager(&kLogger);
  manager.Start();
  manager.SetGateOpen(false);
  std::vector<std::string> guids;
  for (int i = 0; i < 4; ++i) {
    const char* guid = manager.Create();
    guids.push_back(guid);
    ASSERT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsSuccess);
    // Only the first event enters the gated send; the other three stay queued.
    if (i == 0) manager.WaitForHeldSend();
  }
  // A timeout of 0 discards at once: the three queued events go, and the held one is sent when the
  // gate opens.
  EXPECT_EQ(manager.discardAllQueuedEventsAfterTimeout(0), kAnalyticsSuccess);
  EXPECT_TRUE(log.logged(
      "30 AsynchEventProcessor Discarding all the queued up events. Total 3 events will be "
      "discared"));
  manager.SetGateOpen(true);
  manager.Stop();
  EXPECT_EQ(manager.Sent(), (std::vector<std::string>{guids[0]}));
}

TEST(AsynchEventProcessorTest, ShutDownSendsEverythingQueuedAndLeavesNoThread) {
  const size_t before = ThreadCount();
  std::vector<std::string> guids;
  ScriptedManager manager;
  manager.Start();
  // Start adds exactly one thread, the sender, and Stop below removes it again.
  EXPECT_EQ(ThreadCount(), before + 1);
  manager.SetGateOpen(false);
  for (int i = 0; i < 5; ++i) {
    const char* guid = manager.Create();
    guids.push_back(guid);
    ASSERT_EQ(manager.sendEvent("key", guid, EVENT_SEND_QUEUED), kAnalyticsSuccess);
  }
  manager.SetGateOpen(true);
  // Stop with five events queued still sends all five, in queue order.
  manager.Stop();
  EXPECT_EQ(manager.Sent(), guids);
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
