#pragma once

#include <cstdint>
#include <memory>

// One byte range of the remote file with the memory buffer that holds it
// while it downloads.
class Segment {
 public:
  Segment() = default;
  Segment(uint64_t start, uint64_t length, uint64_t index) { set(start, length, index); }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // The range; the buffer and the bytes held stay as they are. A length of
  // 0 is an open-ended range (size not given, or single stream).
  void set(uint64_t start, uint64_t length, uint64_t index);
  // A buffer of `size` bytes (0: the segment's length); true at once when
  // one exists.
  [[nodiscard]] bool allocateBuffer(uint64_t size = 0);
  void reset() { bytesHeld_ = 0; }
  // Resets and frees the buffer.
  void release();

  // The bytes of this segment a resume meta slot vouches for: the slot's
  // count when it does not exceed the segment's length, else 0 (a slot
  // larger than its segment was not written for it). The segment is
  // complete only when this equals its length.
  uint64_t resumeBytes(uint64_t slot) const { return slot <= length_ ? slot : 0; }
  bool completeWith(uint64_t slot) const { return length_ != 0 && resumeBytes(slot) == length_; }

  uint64_t length() const { return length_; }
  uint64_t index() const { return index_; }
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }  // last byte; 0 when the length is 0
  uint64_t bytesHeld() const { return bytesHeld_; }
  void setBytesHeld(uint64_t bytes) { bytesHeld_ = bytes; }
  uint8_t* buffer() { return buffer_.get(); }
  uint64_t bufferSize() const { return bufferSize_; }

 private:
  uint64_t length_ = 0;
  uint64_t index_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t bufferSize_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  // Bytes already in the buffer when the segment was planned from the meta
  // file.
  uint64_t bytesHeld_ = 0;
};
