#pragma once

#include <string>

namespace platform {

// The folder where root keeps the private copies it runs and installs from
// (PrivateImageCopy): root's alone (0700), as is every folder on its way from
// "/". Each copy lies in an entry of its own, "<pid>-<start>-<random>", named
// after the process that made it (its id and start time, which an exec keeps).
// An entry whose maker has ended and from which no process runs a program is
// what a killed run left: making an entry removes those first, so that they
// neither pile up nor stand in the way.
class StagingArea {
 public:
  // Where the area lies below the root folder.
  static constexpr char kLocation[] = "/Library/Application Support/Oravo/ImageCopies";

  // `folder`: the area's absolute path on disk.
  explicit StagingArea(std::string folder);

  // Makes the area when missing (missing folders on its way root's, 0755),
  // removes what killed runs left, and makes a new empty entry (0700),
  // answered in `entry`. False, with `error`, when the area or a folder on its
  // way is a link or lies where another user can write (ImageExposure), or a
  // folder cannot be made.
  [[nodiscard]] bool MakeEntry(std::string& entry, std::string& error) const;

  // Removes `entry`, an entry of this area, with all it holds, unless
  // another process still runs a program from it (such as a helper the
  // installer started from its copy): a later MakeEntry removes it then.
  void Release(const std::string& entry) const;

  // Whether `path` lies in an entry of this area; `entry` is then that entry.
  [[nodiscard]] bool Holds(const std::string& path, std::string& entry) const;

  // Whether the entry was made by the running process (or by this process
  // before it executed another program).
  [[nodiscard]] static bool MadeByThisProcess(const std::string& entry);

 private:
  // Removes every entry whose maker has ended and that no program runs from.
  void removeLeftovers(int area) const;

  std::string folder_;
};

}  // namespace platform
