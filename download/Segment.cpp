/*
 * Sets a segment's byte range and manages its buffer. The buffer is allocated without throwing, so
 * a failure is logged and returned.
 */
#include "download/Segment.h"

#include <new>

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

void Segment::set(uint64_t start, uint64_t length, uint64_t index) {
  start_ = start;
  length_ = length;
  index_ = index;
  // For example, start 100 and length 50 give end 149; a zero length gives end 0 instead of start
  // − 1.
  end_ = length == 0 ? 0 : start + length - 1;
}

bool Segment::allocateBuffer(uint64_t size) {
  if (buffer_) return true;
  const uint64_t bytes = size == 0 ? length_ : size;
  // nothrow new yields null on failure, which is logged below and not thrown.
  buffer_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!buffer_) {
    GDELogger::get().error("", "failed to allocate memory for segment buffer of size - %llu",
                           static_cast<unsigned long long>(bytes));
    return false;
  }
  bufferSize_ = bytes;
  return true;
}

void Segment::release() {
  reset();
  buffer_.reset();
  bufferSize_ = 0;
}
