#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The mode for a file or folder made after a description someone else
// wrote (an archive entry, a package's file): as root, without group and
// other write, so that no other local user may change what root put in
// place; otherwise `mode` as it is.
inline mode_t NarrowedForRoot(mode_t mode) {
  return geteuid() == 0 ? mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH) : mode;
}

}  // namespace platform
