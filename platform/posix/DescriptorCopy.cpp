/*
 * Copies a fixed number of bytes between descriptors in 64 KiB chunks, reading with pread at an
 * explicit offset so the source's own file offset is untouched, and retrying interrupted reads and
 * writes.
 */
#include "platform/posix/DescriptorCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

bool CopyExactly(int from, int to, off_t size) {
  std::vector<char> buffer(64 * 1024);
  off_t offset = 0;
  while (offset < size) {
    const size_t wanted =
        static_cast<size_t>(std::min<off_t>(size - offset, static_cast<off_t>(buffer.size())));
    const ssize_t count = pread(from, buffer.data(), wanted, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) {
      errno = EIO;
      return false;
    }
    // write may accept fewer bytes than asked, so it repeats until the whole chunk is out before
    // the read offset advances.
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = write(to, buffer.data() + written, static_cast<size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) return false;
      written += step;
    }
    offset += count;
  }
  return true;
}

}  // namespace platform
