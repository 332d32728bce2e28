/*
 * Loops over pread and write until a whole buffer has moved, so callers see each transfer as
 * complete or failed, never partial, and ErrnoFailure turns the errno those loops leave into an
 * error sentence.
 */
#include "platform/diskimage/DescriptorIO.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::fileio {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    // pread leaves the descriptor's file position alone, so the offset is advanced here by hand.
    const ssize_t count = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // A zero count means the file ended before `size` bytes arrived. Setting EIO gives
      // ErrnoFailure text for it. For example, asking for 512 bytes 300 bytes before the end reads
      // 300, then gets 0.
      if (count == 0) errno = EIO;
      return false;
    }
    bytes += count;
    offset += static_cast<uint64_t>(count);
    size -= static_cast<size_t>(count);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t count = write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

std::string ErrnoFailure(const std::string& verb, const std::string& object) {
  return "Failed to " + verb + " " + object + ": " + std::generic_category().message(errno);
}

}  // namespace platform::fileio
