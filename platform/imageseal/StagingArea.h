#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/posix/ScopedFd.h"

namespace platform {

// The folder where root keeps the private copies it runs and installs from
// (PrivateImageCopy): root's alone (0700), as is every folder on its way from
// "/". Each copy lies in an entry of its own, "<pid>-<start>-<random>", named
// after the process that made it (its id and start time, which an exec keeps),
// and "-<uid>" after that for an entry made on behalf of a user
// (MakeEntryFor). An entry whose maker has ended, or that was released while
// a program still ran from it, is left over once no process runs a program
// from it: making an entry removes those first, so that they neither pile up
// nor stand in the way.
class StagingArea {
 public:
  // Where the area lies below the root folder.
  static constexpr char kLocation[] = "/Library/Application Support/Oravo/ImageCopies";
  // The entries the area may hold when one is made for a user: each holds a
  // whole image (about 100 MB), on a disk every user shares.
  static constexpr size_t kMostEntries = 8;

  // `folder`: the area's absolute path on disk.
  explicit StagingArea(std::string folder);

  // Makes the area when missing (missing folders on its way root's, 0755),
  // removes what killed runs left, and makes a new empty entry (0700),
  // answered in `entry`. False, with `error`, when the area or a folder on its
  // way is a link or lies where another user can write (ImageExposure), or a
  // folder cannot be made.
  [[nodiscard]] bool MakeEntry(std::string& entry, std::string& error) const;

  // MakeEntry for a copy made on behalf of `user`, such as a request's to
  // the helper tool; also false, with `error`, while an entry made for `user`
  // is still there (one at a time), or when the area holds kMostEntries
  // entries already, whoever made them.
  [[nodiscard]] bool MakeEntryFor(uid_t user, std::string& entry, std::string& error) const;

  // Removes `entry`, an entry of this area, with all it holds, unless
  // another process still runs a program from it (such as a helper the
  // installer started from its copy): it is then marked as released, and a
  // later MakeEntry or RemoveLeftovers removes it once nothing runs from it.
  void Release(const std::string& entry) const;

  // Removes what is left over, as MakeEntry does first, when the area
  // exists and only root can change it; makes nothing.
  void RemoveLeftovers() const;

  // Whether `path` lies in an entry of this area; `entry` is then that entry.
  [[nodiscard]] bool Holds(const std::string& path, std::string& entry) const;

  // Whether the entry was made by the running process (or by this process
  // before it executed another program).
  [[nodiscard]] static bool MadeByThisProcess(const std::string& entry);

 private:
  // The area opened, never through a link, and only root's; with `make`,
  // missing folders are made. Invalid, with `error` (empty when a folder is
  // missing and `make` is false), otherwise.
  ScopedFd openArea(bool make, std::string& error) const;
  // MakeEntry, for `user` when not null.
  bool makeEntry(const uid_t* user, std::string& entry, std::string& error) const;
  // Removes every entry left over (see above).
  void removeLeftovers(int area) const;

  std::string folder_;
};

}  // namespace platform
