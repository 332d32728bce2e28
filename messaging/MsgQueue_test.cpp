#include "messaging/MsgQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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

  queue.push({3, 0xFFFF, 1, ""});
  queue.push({4, 0xFFFF, 1, ""});
  queue.clearQueue();
  EXPECT_FALSE(queue.pop(packet));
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
        queues[w % 2].push({static_cast<uint32_t>(w), static_cast<uint32_t>(i), 1, ""});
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
