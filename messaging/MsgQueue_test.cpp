#include "messaging/MsgQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using CommunicationBridge::CBPacket;

TEST(MsgQueueTest, HandsPacketsOutOldestFirst) {
  MsgQueue queue;
  CBPacket packet{99, 98, 97, "untouched"};
  EXPECT_FALSE(queue.pop(packet));
  EXPECT_EQ(packet.data, "untouched");

  EXPECT_TRUE(queue.push({1, 0xFFFF, 2, "a"}));
  EXPECT_TRUE(queue.push({2, 0xFFFF, 3, "bc"}));
  ASSERT_TRUE(queue.pop(packet));
  EXPECT_EQ(packet.id, 1u);
  EXPECT_EQ(packet.data, "a");
  ASSERT_TRUE(queue.pop(packet));
  EXPECT_EQ(packet.id, 2u);
  EXPECT_EQ(packet.dataLength, 3u);
  EXPECT_EQ(packet.data, "bc");
  EXPECT_FALSE(queue.pop(packet));

  EXPECT_TRUE(queue.push({3, 0xFFFF, 1, ""}));
  EXPECT_TRUE(queue.push({4, 0xFFFF, 1, ""}));
  queue.clearQueue();
  EXPECT_FALSE(queue.pop(packet));
}

CBPacket Text(uint32_t id, size_t size) { return {id, 0xFFFF, 0, std::string(size, 't')}; }

// A full queue refuses what would take it past either bound, queues nothing
// of it, and takes packets again once room is made.
TEST(MsgQueueTest, RefusesPacketsPastItsBounds) {
  struct Case {
    const char* name;
    size_t maxPackets;
    size_t maxBytes;
    std::vector<size_t> sizes;  // pushed in order
    std::vector<bool> taken;
  };
  const Case cases[] = {
      {"packet bound", 3, 1000, {0, 0, 0, 0}, {true, true, true, false}},
      {"byte bound reached exactly", 10, 10, {4, 6, 0}, {true, true, true}},
      {"byte bound passed", 10, 10, {4, 7, 6}, {true, false, true}},
      {"text larger than the byte bound", 10, 10, {11, 10}, {false, true}},
      {"empty texts still count as packets", 2, 0, {0, 0, 0}, {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MsgQueue queue(c.maxPackets, c.maxBytes);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(queue.push(Text(static_cast<uint32_t>(i), c.sizes[i])), c.taken[i]) << i;
      if (c.taken[i]) expected.push_back(static_cast<uint32_t>(i));
    }
    CBPacket packet;
    std::vector<uint32_t> popped;
    while (queue.pop(packet)) popped.push_back(packet.id);
    EXPECT_EQ(popped, expected);
    // Emptied, it takes what fits again.
    EXPECT_TRUE(queue.push(Text(99, c.maxBytes)));
  }
}

// Packets taken out and a cleared queue give their room back; error packets
// pushed past the bounds never open a gap the bound check misses.
TEST(MsgQueueTest, RoomComesBackAndErrorPacketsGoPastTheBounds) {
  MsgQueue queue(2, 10);
  CBPacket packet;
  EXPECT_TRUE(queue.push(Text(1, 10)));
  EXPECT_FALSE(queue.push(Text(2, 1)));
  ASSERT_TRUE(queue.pop(packet));
  EXPECT_TRUE(queue.push(Text(3, 10)));
  EXPECT_TRUE(queue.push(Text(4, 0)));

  queue.pushPastBounds(Text(4, 30));  // 3 packets, 40 bytes
  EXPECT_FALSE(queue.push(Text(5, 0)));
  ASSERT_TRUE(queue.pop(packet));
  ASSERT_TRUE(queue.pop(packet));  // 1 packet, still 30 bytes
  EXPECT_FALSE(queue.push(Text(6, 1)));
  ASSERT_TRUE(queue.pop(packet));
  EXPECT_EQ(packet.data.size(), 30u);

  queue.pushPastBounds(Text(4, 30));
  queue.clearQueue();
  EXPECT_TRUE(queue.push(Text(7, 10)));
  EXPECT_TRUE(queue.push(Text(8, 0)));
}

TEST(MsgQueueTest, DefaultBoundsHoldTheLargestTextsOfABacklog) {
  MsgQueue queue;
  const size_t largest = CommunicationBridge::kCBMaxDataLength - 1;
  size_t taken = 0;
  while (queue.push(Text(1, largest))) ++taken;
  EXPECT_EQ(taken, MsgQueue::kMaxBytes / largest);
  queue.clearQueue();
  taken = 0;
  while (queue.push(Text(1, 0))) ++taken;
  EXPECT_EQ(taken, MsgQueue::kMaxPackets);
}

// Writers on several threads and a reader on another, across two queues that
// share the process-wide lock: nothing is lost and each writer's order stays.
TEST(MsgQueueTest, ConcurrentWritersKeepTheirOrder) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 2000;
  MsgQueue queues[2];
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&queues, &finished, w] {
      for (int i = 0; i < kPerWriter; ++i)
        EXPECT_TRUE(
            queues[w % 2].push({static_cast<uint32_t>(w), static_cast<uint32_t>(i), 1, ""}));
      ++finished;
    });
  }
  std::vector<int> next(kWriters, 0);
  int received = 0;
  for (bool last = false; !last;) {
    last = finished == kWriters;  // read before the final drain
    for (auto& queue : queues) {
      CBPacket packet;
      while (queue.pop(packet)) {
        if (packet.id >= static_cast<uint32_t>(kWriters)) {
          ADD_FAILURE() << "unknown writer " << packet.id;
          continue;
        }
        EXPECT_EQ(packet.aux, static_cast<uint32_t>(next[packet.id]));
        next[packet.id] = static_cast<int>(packet.aux) + 1;
        ++received;
      }
    }
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(received, kWriters * kPerWriter);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kPerWriter);
}

}  // namespace
