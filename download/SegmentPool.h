#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "download/EngineMutex.h"
#include "download/Segment.h"

// The segments of one download, one slot per segment index. Every slot that
// is not empty owns one Segment; freeing a slot destroys it with its buffer.
// Every operation holds the pool's lock while it touches the slots; a
// segment handed out stays valid until its slot is freed or refilled.
class SegmentPool {
 public:
  SegmentPool();
  ~SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // `count` empty slots; the segments held before are freed.
  [[nodiscard]] bool init(uint64_t count);
  // A new empty segment in slot `index` (the one there before is freed).
  [[nodiscard]] bool createAndGetSegmentFromPool(uint64_t index, Segment** out);
  // As above, doubling the slot count first when `index` lies beyond it
  // (for the single-stream job, which adds segments as data arrives).
  [[nodiscard]] bool createNextSegmentInPool(uint64_t index, Segment** out);
  // Frees the segment in slot `index`; true also for an empty slot.
  [[nodiscard]] bool freeSegmentInPool(uint64_t index);
  // Empties every slot and drops them all.
  void freeAll();

  uint64_t slotCount();

 private:
  bool fill(uint64_t index, Segment** out);

  EngineMutex lock_;
  std::vector<std::unique_ptr<Segment>> slots_;  // guarded by lock_
};
