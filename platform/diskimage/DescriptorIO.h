#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/ScopedFd.h"

// File-descriptor I/O shared by the disk image and its archive.
namespace platform::fileio {

// Reads exactly `size` bytes at `offset`, retrying after signals; false with
// errno set (EIO when the file ends first).
[[nodiscard]] bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);

// Writes all `size` bytes, retrying after signals; false with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* buffer, size_t size);

// "Failed to <verb> <object>: <text of errno>".
std::string ErrnoFailure(const std::string& verb, const std::string& object);

}  // namespace platform::fileio
