#pragma once

#include <sys/stat.h>

namespace platform {

// The one rule for "another user could change it", for a file or folder
// whose status is `info`: it is open to others when it is owned by neither
// root nor this process's effective user, or writable by its group, whatever
// the group (root's own included: anyone may be in it), or by others. A POSIX
// ACL that grants write to a named user or group, or to the owning group,
// counts too: the kernel caps those entries by the ACL's mask and keeps the
// mask in the group bits of the mode, so any such entry with effect shows as
// group write, and an entry the mask withholds write from grants none.
[[nodiscard]] bool OpenToOthers(const struct stat& info);

// Whether a user other than root and this process's effective user may
// change the regular file or folder open as `fd`, or put another in its
// place: it is open to others (OpenToOthers), or a folder on its path lets
// another user rename or replace what lies in it. A folder does so when it is
// open to others, except that a sticky folder (such as /tmp) that is root's
// or ours lets nobody else rename or remove an entry that is root's or ours.
// True also when the path cannot be told for certain (the file was removed,
// or moved meanwhile): a private copy is then the safe answer.
[[nodiscard]] bool OthersMayChange(int fd);

}  // namespace platform
