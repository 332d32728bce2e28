/*
 * Tests Segment's range arithmetic and buffer rules, then SegmentPool's reinitialisation, bounds
 * checks and growth by doubling.
 */
#include "download/SegmentPool.h"

#include <gtest/gtest.h>

#include "download/testing/EngineRoot.h"

namespace {

using testing_support::EngineRoot;

TEST(SegmentTest, ARangeKnowsItsLastByteAndItsBuffer) {
  EngineRoot root;
  Segment segment(100, 50, 2);
  EXPECT_EQ(100u, segment.start());
  // end is start + length − 1: 100 + 50 − 1 = 149.
  EXPECT_EQ(149u, segment.end());
  EXPECT_EQ(2u, segment.index());
  EXPECT_EQ(nullptr, segment.buffer());
  ASSERT_TRUE(segment.allocateBuffer());
  // With no size given, the buffer takes the segment's length of 50 bytes.
  EXPECT_EQ(50u, segment.bufferSize());
  uint8_t* const buffer = segment.buffer();
  segment.setBytesHeld(10);
  // set changes only the range, so the same buffer pointer and the 10 bytes held are expected
  // afterwards.
  segment.set(0, 0, 3);  // open-ended; the buffer and the bytes held stay
  EXPECT_EQ(0u, segment.end());
  EXPECT_EQ(buffer, segment.buffer());
  EXPECT_EQ(10u, segment.bytesHeld());
  ASSERT_TRUE(segment.allocateBuffer(8));  // one exists already
  // A second allocation returns true without reallocating, so the size stays 50 and does not
  // become 8.
  EXPECT_EQ(50u, segment.bufferSize());
  segment.reset();
  EXPECT_EQ(0u, segment.bytesHeld());
  EXPECT_NE(nullptr, segment.buffer());
  segment.release();
  EXPECT_EQ(nullptr, segment.buffer());
  EXPECT_EQ(0u, segment.bufferSize());
}

TEST(SegmentTest, AnUnallocatableBufferIsReported) {
  EngineRoot root;
  // A length of about 2^63 bytes cannot be allocated, so allocateBuffer reports false and leaves
  // no buffer.
  Segment segment(0, UINT64_MAX / 2, 0);
  EXPECT_FALSE(segment.allocateBuffer());
  EXPECT_EQ(nullptr, segment.buffer());
}

TEST(SegmentPoolTest, InitFreesWhatThePoolHeld) {
  EngineRoot root;
  SegmentPool pool;
  ASSERT_TRUE(pool.init(2));
  Segment* segment = nullptr;
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(1, &segment));
  ASSERT_NE(nullptr, segment);
  // Reinitialising frees the segment taken from slot 1; after this the test uses only the new
  // pointer.
  ASSERT_TRUE(pool.init(4));
  EXPECT_EQ(4u, pool.slotCount());
  ASSERT_TRUE(pool.createAndGetSegmentFromPool(3, &segment));
  segment->set(10, 5, 3);
  EXPECT_EQ(14u, segment->end());
}

TEST(SegmentPoolTest, IndexesOutOfBoundsAreRefusedAndThePoolStaysUsable) {
  EngineRoot root;
  SegmentPool pool;
  ASSERT_TRUE(pool.init(4));
  Segment* segment = nullptr;
  EXPECT_FALSE(pool.createAndGetSegmentFromPool(4, &segment));
  // Index 0 passes the bounds check, so this refusal comes from the null output.
  EXPECT_FALSE(pool.createAndGetSegmentFromPool(0, nullptr));
  EXPECT_FALSE(pool.freeSegmentInPool(4));
  EXPECT_TRUE(pool.freeSegmentInPool(2));  // an empty slot
  EXPECT_TRUE(pool.createAndGetSegmentFromPool(3, &segment));
  EXPECT_TRUE(pool.freeSegmentInPool(3));
}

TEST(SegmentPoolTest, TheNextSegmentDoublesThePoolButNoFurther) {
  EngineRoot root;
  SegmentPool pool;
  Segment* segment = nullptr;
  // Doubling zero slots still gives zero, so index 0 stays out of reach.
  EXPECT_FALSE(pool.createNextSegmentInPool(0, &segment));  // an empty pool cannot double
  ASSERT_TRUE(pool.init(4));
  ASSERT_TRUE(pool.createNextSegmentInPool(4, &segment));
  EXPECT_EQ(8u, pool.slotCount());
  ASSERT_TRUE(pool.init(4));
  // After init(4), index 9 doubles the pool to 8 slots, which is still too few.
  EXPECT_FALSE(pool.createNextSegmentInPool(9, &segment));
  EXPECT_EQ(8u, pool.slotCount());  // it doubled, and still did not reach
  // Index 1 lies within the 8 slots, so this refusal comes from the null output.
  EXPECT_FALSE(pool.createNextSegmentInPool(1, nullptr));
  pool.freeAll();
  EXPECT_EQ(0u, pool.slotCount());
}

}  // namespace
