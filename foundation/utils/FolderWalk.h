#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"

namespace KIVOUtils {

// Folders and files reached one path level at a time through descriptors, so
// that no symbolic link is followed where anyone but root or this process's
// own user could have put it. Code that runs as root in a user's home opens,
// makes and changes what it works on through these: a link swapped in at any
// level, at any moment, fails the call instead of redirecting it.
//
// A link is followed only when it lies in a folder that nobody but root or
// this process's user may change (owned by one of them, not writable by its
// group or others), or when it is theirs in a sticky folder of theirs (as
// /tmp), where nobody else may remove or replace it; anywhere else it fails
// the walk with ELOOP.
class FolderWalk {
 public:
  // Who a new folder or file is given to.
  struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
  };
  // The console user's id and primary group; none when no one is signed in.
  static std::optional<Owner> ConsoleUserOwner();

  // The folder at `path`, opened read-only; invalid, with errno set, on
  // failure.
  static platform::ScopedFd Open(const std::string& path);
  // As Open, making each missing level on the way as MakeIn does. Existing
  // levels are left as they are.
  static platform::ScopedFd Make(const std::string& path, mode_t mode,
                                 const std::optional<Owner>& owner);
  // The folder `name` in the open folder `folder`, opened read-only (never
  // through a link); when missing it is made with exactly `mode` and, when the
  // process is root, given to `owner`, or without one to the owner of
  // `folder`. `made` (when given) tells whether this call made it.
  static platform::ScopedFd MakeIn(int folder, const std::string& name, mode_t mode,
                                   const std::optional<Owner>& owner, bool* made = nullptr);

  // The file `name` in the open folder `folder`, opened with `flags` (as for
  // open(2)) without blocking. Refused: a link (ELOOP), anything but a
  // regular file (EISDIR, EINVAL), a file with other names (EMLINK), which
  // may lie outside the folder, and, opened to be written, a file of anyone
  // but root, this process's user or the folder's owner (EPERM): in a shared
  // folder (as /tmp) a stranger's file is theirs, not ours to write. O_TRUNC
  // applies only once the file passed these checks. With O_CREAT a new file
  // starts with `mode` less the umask and `created` (when given) tells
  // whether this call made it.
  static platform::ScopedFd OpenFile(int folder, const std::string& name, int flags, mode_t mode,
                                     bool* created = nullptr);
  // When the process is root, gives the open file or folder `fd` to `owner`,
  // or without one to the owner of the open folder `folder`; otherwise does
  // nothing (only root may give things away). False, with errno set, on
  // failure.
  [[nodiscard]] static bool GiveTo(int fd, const std::optional<Owner>& owner, int folder);
  // GiveTo, then exactly `mode` on `fd`.
  [[nodiscard]] static bool SetAttributes(int fd, mode_t mode, const std::optional<Owner>& owner,
                                          int folder);
  // Removes `name` from the open folder `folder` when it is a symbolic link;
  // true when no link is left there.
  [[nodiscard]] static bool RemoveLink(int folder, const std::string& name);

  // Removes `name` from the open folder `folder`, a folder with all it holds.
  // Every level is entered through a descriptor, so a link met on the way
  // (or swapped in meanwhile) is removed, never followed; a tree more than
  // 128 levels deep is not removed whole. True when nothing is left at `name`.
  [[nodiscard]] static bool RemoveTree(int folder, const std::string& name);

  // The names in the open folder `folder`, "." and ".." left out; none when
  // it cannot be listed. Its own offset is left as it was.
  static std::vector<std::string> Names(int folder);

  // `path` as its folder ("." for a bare name) and its last component; false
  // when it has none ("", "/", a last component "." or "..").
  static bool Split(const std::string& path, std::string& folder, std::string& name);
  // A path that opens the very file `fd` holds, whatever its name leads to now.
  static std::string DescriptorPath(int fd);
};

}  // namespace KIVOUtils
