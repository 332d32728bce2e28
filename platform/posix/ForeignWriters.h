#pragma once

namespace platform {

// Whether a user other than root and this process's effective user may
// change the regular file or folder open as `fd`, or put another in its
// place: it is another user's or writable by its group or by others, or a
// folder on its path lets another user rename or replace what lies in it. A
// folder does so when it is another user's or writable by its group or by
// others, except that a sticky folder (such as /tmp) that is root's or ours
// lets nobody else rename or remove an entry that is root's or ours. Group
// write counts whatever the group (an ACL granting a named user write shows
// there too). True also when the path cannot be told for certain (the file
// was removed, or moved meanwhile): a private copy is then the safe answer.
[[nodiscard]] bool OthersMayChange(int fd);

}  // namespace platform
