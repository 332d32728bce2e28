#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// File-descriptor I/O shared by the disk image and its archive.
namespace platform::fileio {

// Owns one file descriptor (-1: none).
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes at `offset`, retrying after signals; false with
// errno set (EIO when the file ends first).
[[nodiscard]] bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);

// Writes all `size` bytes, retrying after signals; false with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* buffer, size_t size);

// "Failed to <verb> <object>: <text of errno>".
std::string ErrnoFailure(const std::string& verb, const std::string& object);

}  // namespace platform::fileio
