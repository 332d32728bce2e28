#pragma once

#include <string>

namespace KIVOUtils {

// Copies a file, a symbolic link or a folder tree, keeping modes and times.
// Links are copied as links and never followed, not even at the top. Each
// file and link is written under a temporary name beside its destination and
// renamed into place, so no half-written file ever carries its final name;
// what a killed copy left under such names in a folder a copy writes into
// goes first (StagingName::RemoveStale).
// The copy stops at the first item that fails; `error` then names it and the
// reason, and nothing half-copied is left.
class FolderCopy {
 public:
  // The file manager's copy: fails when `destination` exists; its parent
  // folder must exist. A folder is filled under a temporary name beside
  // `destination` and renamed into place when complete.
  [[nodiscard]] static bool CopyItem(const std::string& source, const std::string& destination,
                                     std::string& error);
  // The ditto copy: the destination's missing parents are made, and an
  // existing destination folder is merged into (files in it replaced). On
  // failure what the copy added and the parents it made are removed; what
  // was there before stays.
  [[nodiscard]] static bool CopyTree(const std::string& source, const std::string& destination,
                                     std::string& error);
};

}  // namespace KIVOUtils
