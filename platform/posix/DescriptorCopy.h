#pragma once

#include <sys/types.h>

namespace platform {

// Writes the first `size` bytes of the file open as `from` (read from its
// start, its offset left as it was) to `to` at its offset. False, with errno
// set, when a read or write fails, or with EIO when the file ends before
// `size` bytes: it shrank since its size was read.
[[nodiscard]] bool CopyExactly(int from, int to, off_t size);

}  // namespace platform
