#pragma once

#include <string>
#include <utility>

#include "platform/posix/ScopedFd.h"

namespace platform {

// A folder this process makes for itself below a base folder, for private
// copies that must lie beside each other under names of their own (a
// program or library with its signature). It is this process's user's, mode
// 0700 whatever the umask, so nobody else enters it; it and everything in it
// go with the object. While the object lives its folder is locked (flock);
// a process that was killed leaves one unlocked, and the next Make below the
// same base removes it, so leftovers neither pile up nor block. Not safe for
// concurrent use of one object.
class PrivateFolder {
 public:
  // Nothing is made until Make, below `base` (none: Make fails).
  PrivateFolder() = default;
  explicit PrivateFolder(std::string base) : base_(std::move(base)) {}
  ~PrivateFolder() { Remove(); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // The folder moves with the object; the one an assigned object held is
  // removed first.
  PrivateFolder(PrivateFolder&& other) noexcept = default;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;

  // Makes a fresh folder below the base, which must be a folder only root and
  // this process's user may change (OthersMayChange), after removing any
  // earlier one of this object and the leftovers of ended processes there.
  // False, with `error` naming the folder and the fault, otherwise; nothing
  // is made then.
  [[nodiscard]] bool Make(std::string& error);
  bool made() const { return folder_.valid(); }
  // The folder's path and descriptor while made; "" and -1 otherwise.
  const std::string& path() const { return path_; }
  int fd() const { return folder_.get(); }
  // Removes the folder with everything below it, never following a link;
  // holds nothing after.
  void Remove();

  // The names the folders made start with, below their base.
  static constexpr char kPrefix[] = "private-copy.";

 private:
  std::string base_;
  ScopedFd baseFd_;
  ScopedFd folder_;
  std::string name_;  // below the base
  std::string path_;
};

}  // namespace platform
