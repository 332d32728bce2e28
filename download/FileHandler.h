#pragma once

#include <cstdint>
#include <string>

#include "download/DleErrorEvent.h"
#include "download/EngineMutex.h"
#include "platform/posix/ScopedFd.h"

// One file of a download (the part file or the resume meta file), opened for
// update and read and written at offsets. Every operation on the handle holds
// the object's lock, so that threads never interleave within one. A failure
// leaves kind 1 (file system) in the last error, with code 10020 when the
// volume or the user's quota lacks room, else 10030.
class FileHandler {
 public:
  // The largest file readToEnd reads (a meta file of a 200 GiB download
  // with the smallest segments stays below it).
  static constexpr uint64_t kMaxReadToEnd = 64ull << 20;

  FileHandler();
  ~FileHandler();
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  // Opens the existing regular file at `path` for reading and writing (never
  // through a link another user could have planted); a failure is tried once
  // more after 500 ms. An open handle is closed first.
  [[nodiscard]] bool open(const std::string& path);
  // Writes all `length` bytes at `offset`.
  [[nodiscard]] bool writeAt(uint64_t offset, const void* data, uint32_t length);
  // Reads up to `length` bytes at `offset`; `bytesRead` is fewer at the end
  // of the file.
  [[nodiscard]] bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& bytesRead);
  // Everything from `offset` to the end of the file (empty past the end);
  // refused for more than kMaxReadToEnd bytes.
  [[nodiscard]] bool readToEnd(std::string& out, uint64_t offset);
  // Closes the handle; true, also when none is open.
  bool close();
  bool isOpen();

  DleErrorEvent getLastError();
  std::string path();

 private:
  void setError(int error, uint64_t bytes, const std::string& message);

  EngineMutex lock_;
  platform::ScopedFd fd_;    // guarded by lock_
  DleErrorEvent lastError_;  // guarded by lock_
  std::string path_;         // guarded by lock_
};
