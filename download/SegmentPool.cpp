/*
 * Keeps one download's segments in a vector of owning slots guarded by the pool lock. init sizes
 * the vector, and the create methods fill a slot with a fresh Segment through fill.
 * createNextSegmentInPool grows the vector by doubling when an index lies past its end. All
 * resizing goes through Resize, so a failed allocation comes back as false and not as an
 * exception.
 */
#include "download/SegmentPool.h"

#include <mutex>
#include <new>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// Resizes `slots` without throwing; new slots are empty.
bool Resize(std::vector<std::unique_ptr<Segment>>& slots, uint64_t count) {
  // Checked first because resize throws length_error for a count above max_size, and the catch
  // below handles only bad_alloc.
  if (count > slots.max_size()) return false;
  try {
    // The cast cannot truncate: count has been checked against max_size, which fits in size_t.
    slots.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

SegmentPool::SegmentPool() { lock_.init(); }

SegmentPool::~SegmentPool() {
  freeAll();
  lock_.destroy();
}

bool SegmentPool::init(uint64_t count) {
  std::lock_guard<EngineMutex> hold(lock_);
  // The old segments are destroyed and their capacity dropped before the new size is allocated, so
  // a failed init leaves an empty pool.
  slots_.clear();
  slots_.shrink_to_fit();
  if (!Resize(slots_, count)) {
    GDELogger::get().warn("", "failed to allocate memory of size (%llu) in the segment Pool",
                          ull(count));
    return false;
  }
  return true;
}

bool SegmentPool::fill(uint64_t index, Segment** out) {
  // The segment is allocated before the slot is touched, so on failure the slot keeps its previous
  // segment.
  Segment* segment = new (std::nothrow) Segment();
  if (segment == nullptr) return false;
  // reset destroys any segment already in the slot, along with its buffer; pointers handed out for
  // that segment become dangling.
  slots_[static_cast<size_t>(index)].reset(segment);
  *out = segment;
  return true;
}

bool SegmentPool::createAndGetSegmentFromPool(uint64_t index, Segment** out) {
  std::lock_guard<EngineMutex> hold(lock_);
  if (index >= slots_.size()) {
    GDELogger::get().warn("", "createAndGetSegmentFromPool : index (%llu) out of bound (%llu)",
                          ull(index), ull(slots_.size()));
    return false;
  }
  if (out == nullptr) {
    GDELogger::get().warn("", "%s", "createAndGetSegmentFromPool: null param");
    return false;
  }
  return fill(index, out);
}

bool SegmentPool::createNextSegmentInPool(uint64_t index, Segment** out) {
  std::lock_guard<EngineMutex> hold(lock_);
  // The pool doubles only once per call. With 4 slots, index 4 grows the pool to 8, but index 9
  // still fails after growing to 8. A pool with zero slots doubles to zero and also fails.
  if (index >= slots_.size() && !Resize(slots_, 2 * static_cast<uint64_t>(slots_.size())))
    return false;
  // Reached when doubling fell short of the index; the pool keeps its larger size.
  if (index >= slots_.size()) {
    GDELogger::get().warn("", "%s", "too big index for a basic pool");
    return false;
  }
  // Checked after any growth, so a call with a null out can still have doubled the slot count.
  if (out == nullptr) {
    GDELogger::get().warn("", "%s", "createNextSegmentInPool: null param");
    return false;
  }
  return fill(index, out);
}

bool SegmentPool::freeSegmentInPool(uint64_t index) {
  std::lock_guard<EngineMutex> hold(lock_);
  if (index >= slots_.size()) {
    GDELogger::get().warn("", "freeSegmentInPool : index (%llu) out of bound (%llu)", ull(index),
                          ull(slots_.size()));
    return false;
  }
  slots_[static_cast<size_t>(index)].reset();
  return true;
}

void SegmentPool::freeAll() {
  std::lock_guard<EngineMutex> hold(lock_);
  slots_.clear();
  slots_.shrink_to_fit();
}

uint64_t SegmentPool::slotCount() {
  std::lock_guard<EngineMutex> hold(lock_);
  return slots_.size();
}
