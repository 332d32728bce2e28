#pragma once

#include <string>

#include "platform/posix/ScopedFd.h"

namespace platform {

// A private copy of the bytes of the regular file open as `fd`, in a memory
// file (memfd) that is then sealed against writes, growth and shrinking, and
// against further seal changes: nobody, root included, changes its bytes
// afterwards, whatever happens to the source. It is named `name` (shown in
// /proc as "/memfd:<name> (deleted)"), carries the source's permission bits
// without set-id bits, and can be loaded or run through "/proc/self/fd/<fd>".
// Files above kSealedCopyLimit are refused. Invalid, with `error` saying why,
// on failure, also when the source shrank while it was copied.
ScopedFd SealedCopy(int fd, const std::string& name, std::string& error);

// Far above any program or library run or loaded here; a larger file is
// refused rather than held in memory.
constexpr long long kSealedCopyLimit = 1LL << 30;

}  // namespace platform
