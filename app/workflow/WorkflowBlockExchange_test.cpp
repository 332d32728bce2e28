/*
 * Tests how WorkflowBlockExchange decides when a state or progress block must travel to the other
 * process, and what receiving one does to the live block. stateToSend answers a packet only when a
 * compared field differs from the exchange's last block, which starts zeroed; progressToSend
 * answers one when any progress field differs. Loopback joins two sides so that one side's packet
 * is received by the other at once. A received block replaces the receiver's whole live block and
 * also becomes its last block, so it is never sent back. Malformed packets are refused and logged,
 * and no block changes.
 */
#include "app/workflow/WorkflowBlockExchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/StringUtils.h"

namespace {

// One process's side: its live blocks, its exchange and the packets it sent.
struct Side {
  WorkflowStateBlock state;
  WorkflowProgressBlock progress;
  // Keeps the last block this side sent or received; the live blocks beside it are compared
  // against that.
  WorkflowBlockExchange exchange;
  // Every packet this side's exchange produced, in order; the tests count these to prove that
  // nothing was echoed.
  std::vector<std::string> sentStates;
  std::vector<std::string> sentProgress;
};

// Two sides joined in-process: what one sends, the other receives at once.
struct Loopback {
  Side parent;
  Side child;

  // Sends only when the exchange answers a packet. The packet is recorded on the sender and must
  // be accepted by the receiver, which overwrites the receiver's live block.
  void syncState(Side& from, Side& to) {
    if (std::optional<std::string> packet = from.exchange.stateToSend(from.state)) {
      from.sentStates.push_back(*packet);
      EXPECT_TRUE(to.exchange.receiveState(*packet, to.state));
    }
  }
  // The same path for the 12-byte progress block.
  void syncProgress(Side& from, Side& to) {
    if (std::optional<std::string> packet = from.exchange.progressToSend(from.progress)) {
      from.sentProgress.push_back(*packet);
      EXPECT_TRUE(to.exchange.receiveProgress(*packet, to.progress));
    }
  }
};

// Compares the full 228-byte images, which the layout asserts leave without padding. Unlike
// comparedFieldsDiffer, this also covers the detail text, the reserved byte and the desktop-app
// progress.
bool SameBytes(const WorkflowStateBlock& a, const WorkflowStateBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each case builds a fresh exchange and sends a baseline block, then applies one change. Only the
// nine compared fields may produce a second packet.
TEST(WorkflowBlockExchange, SendsOnlyWhenAComparedFieldChanges) {
  struct Case {
    std::string name;
    std::function<void(WorkflowStateBlock&)> change;
    bool sent;
  };
  // The baseline sets errorRetry to 1 so that writing 0 is a change. The error-text case writes
  // byte 99 to show that all 100 bytes are compared, not only those up to a NUL.
  const std::vector<Case> cases = {
      {"state", [](WorkflowStateBlock& b) { b.state = CHECK_FOR_PROXY; }, true},
      {"current UI action", [](WorkflowStateBlock& b) { b.currentUIAction = 8; }, true},
      {"sub-state", [](WorkflowStateBlock& b) { b.subState = 4; }, true},
      {"error code", [](WorkflowStateBlock& b) { b.errorCode = 81; }, true},
      {"error-retry flag", [](WorkflowStateBlock& b) { b.errorRetry = 0; }, true},
      {"last byte of the error text",
       [](WorkflowStateBlock& b) { b.errorText[WorkflowStateBlock::kTextSize - 1] = 'x'; }, true},
      {"quit-confirmed flag", [](WorkflowStateBlock& b) { b.quitConfirmed = 1; }, true},
      {"close-button-override flag", [](WorkflowStateBlock& b) { b.closeButtonOverride = 1; },
       true},
      {"screen", [](WorkflowStateBlock& b) { b.screen = MAIN_SCREEN; }, true},
      {"detail text",
       [](WorkflowStateBlock& b) { WorkflowStateBlock::SetText(b.detailText, "DepWorkflowHD"); },
       false},
      {"reserved byte", [](WorkflowStateBlock& b) { b.reserved = 1; }, false},
      {"desktop-app progress", [](WorkflowStateBlock& b) { b.oqvProgress = 5.0f; }, false},
      {"nothing", [](WorkflowStateBlock&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowBlockExchange exchange;
    WorkflowStateBlock live;
    live.state = ACQUIRE_LOCKS;
    live.errorRetry = 1;
    // The first call sends because the baseline differs from the exchange's zeroed last block.
    ASSERT_TRUE(exchange.stateToSend(live).has_value());
    c.change(live);
    EXPECT_EQ(exchange.stateToSend(live).has_value(), c.sent);
  }
}

// Writing the same value again is no change: the second call compares equal to the block just
// sent.
TEST(WorkflowBlockExchange, SameStateWrittenTwiceSendsOnePacket) {
  WorkflowBlockExchange exchange;
  WorkflowStateBlock live;
  live.state = CHECK_FOR_NETWORK;
  EXPECT_TRUE(exchange.stateToSend(live).has_value());
  live.state = CHECK_FOR_NETWORK;
  EXPECT_FALSE(exchange.stateToSend(live).has_value());
}

// Changes made only in uncompared fields send nothing, yet they are not dropped. The errorCode
// change then sends the whole live block, detail text and progress included, and lastSentState
// matches it byte for byte.
TEST(WorkflowBlockExchange, DetailTextAndProgressRideWithTheNextSend) {
  WorkflowBlockExchange exchange;
  WorkflowStateBlock live;
  WorkflowStateBlock::SetText(live.detailText, "OtherProcessInactive");
  live.oqvProgress = 100.0f;
  EXPECT_FALSE(exchange.stateToSend(live).has_value());

  live.errorCode = 1;
  const std::optional<std::string> packet = exchange.stateToSend(live);
  ASSERT_TRUE(packet.has_value());
  WorkflowStateBlock received;
  ASSERT_TRUE(WorkflowStateBlock::Decode(*packet, received));
  EXPECT_EQ(WorkflowStateBlock::GetText(received.detailText), "OtherProcessInactive");
  EXPECT_EQ(received.oqvProgress, 100.0f);
  EXPECT_TRUE(SameBytes(exchange.lastSentState(), live));
}

// Unlike the state block, a change in any of the three progress fields travels.
TEST(WorkflowBlockExchange, ProgressIsSentWhenAnyFieldChanges) {
  struct Case {
    std::string name;
    std::function<void(WorkflowProgressBlock&)> change;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"minimum", [](WorkflowProgressBlock& b) { b.minutesLeftMin = 2; }, true},
      {"maximum", [](WorkflowProgressBlock& b) { b.minutesLeftMax = 9; }, true},
      {"overall progress", [](WorkflowProgressBlock& b) { b.overallProgress = 51; }, true},
      {"nothing", [](WorkflowProgressBlock&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowBlockExchange exchange;
    WorkflowProgressBlock live;
    live.overallProgress = 50;
    ASSERT_TRUE(exchange.progressToSend(live).has_value());
    c.change(live);
    EXPECT_EQ(exchange.progressToSend(live).has_value(), c.sent);
  }
}

TEST(WorkflowBlockExchange, TwoWorkflowManagersOverLoopbackNeverEchoBlocks) {
  Loopback link;
  link.parent.state.state = SHOW_MAIN_SCREEN;
  link.parent.state.screen = MAIN_SCREEN;
  link.syncState(link.parent, link.child);
  // Exactly one packet so far: the parent's first block.
  ASSERT_EQ(link.parent.sentStates.size(), 1u);
  EXPECT_TRUE(SameBytes(link.child.state, link.parent.state));

  // The child received it: nothing goes back, however often it syncs.
  link.syncState(link.child, link.parent);
  // Syncing twice from the child still sends nothing, because its live block equals the block it
  // received.
  link.syncState(link.child, link.parent);
  EXPECT_TRUE(link.child.sentStates.empty());
  link.syncState(link.parent, link.child);
  EXPECT_EQ(link.parent.sentStates.size(), 1u);

  // The child's own write travels back once, and is not echoed either.
  link.child.state.state = POST_OQV_INSTALL_PARENT;
  // The child's own change travels once. The parent's next sync finds its live block equal to what
  // it just received, so nothing returns.
  link.syncState(link.child, link.parent);
  link.syncState(link.parent, link.child);
  EXPECT_EQ(link.child.sentStates.size(), 1u);
  EXPECT_EQ(link.parent.sentStates.size(), 1u);
  EXPECT_EQ(link.parent.state.state, POST_OQV_INSTALL_PARENT);

  // Progress behaves the same way: sent once by the parent, never echoed by the child.
  link.parent.progress.overallProgress = 30;
  link.syncProgress(link.parent, link.child);
  link.syncProgress(link.child, link.parent);
  EXPECT_EQ(link.parent.sentProgress.size(), 1u);
  EXPECT_TRUE(link.child.sentProgress.empty());
  EXPECT_EQ(link.child.progress.overallProgress, 30);
}

// Receiving replaces the whole block, not single fields. The child's unsent subState 4 is lost to
// the parent's block with errorCode 206.
TEST(WorkflowBlockExchange, LaterBlockWinsWhole) {
  Loopback link;
  link.parent.state.errorCode = 206;
  link.child.state.subState = 4;
  link.syncState(link.parent, link.child);
  link.syncState(link.child, link.parent);
  // The child's local write was overwritten by the parent's block, so it has
  // nothing of its own left to send.
  EXPECT_TRUE(link.child.sentStates.empty());
  EXPECT_EQ(link.child.state.subState, 0u);
  EXPECT_EQ(link.child.state.errorCode, 206u);
}

// A 5-byte packet is refused by both receive methods, and each logs one line, so two in all. The
// live blocks and the exchange's last blocks keep their values. The last progress stays zeroed
// because no progress was ever sent.
TEST(WorkflowBlockExchange, IgnoresAMalformedPacket) {
  testing_support::ComponentLogCapture log;
  WorkflowBlockExchange exchange;
  WorkflowStateBlock live;
  live.state = INSTALL_PRODUCT;
  ASSERT_TRUE(exchange.stateToSend(live).has_value());
  std::string shortPacket;
  ASSERT_TRUE(StringUtils::EncodeDataInBase64("short", 5, shortPacket));

  EXPECT_FALSE(exchange.receiveState(shortPacket, live));
  WorkflowProgressBlock progress;
  progress.overallProgress = 7;
  EXPECT_FALSE(exchange.receiveProgress(shortPacket, progress));

  EXPECT_EQ(live.state, INSTALL_PRODUCT);
  EXPECT_EQ(exchange.lastSentState().state, INSTALL_PRODUCT);
  EXPECT_EQ(progress.overallProgress, 7);
  EXPECT_EQ(exchange.lastSentProgress().overallProgress, 0);
  EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
