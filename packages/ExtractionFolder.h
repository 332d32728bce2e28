#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/ScopedFd.h"

namespace oravo::PackageDownloadManager {

// The folder an archive is unpacked into, held open, and everything made
// below it through descriptors: each level is opened without following a
// link, files are written under a staging name and renamed into place, and
// links are made the same way. So nothing is ever written through a link,
// whether the archive or anyone else put it there, nor outside the folder.
//
// Failures answer false or an invalid descriptor with errno set; ELOOP or
// ENOTDIR mean a link or a file stood where a folder belongs.
class ExtractionFolder {
 public:
  // The longest link target kept (PATH_MAX less its NUL).
  static constexpr size_t kMaxLinkTarget = 4095;

  // Opens the existing folder `path`; an open folder of the same path is
  // kept. A link on the way is followed only where FolderWalk follows it.
  [[nodiscard]] bool open(const std::string& path);
  void close();
  const std::string& path() const { return path_; }

  // An entry's name as components below the folder: "\" read as "/", empty
  // and "." components dropped. False, with the reason in `why`, for a name
  // that is empty, absolute or holds a ".." component.
  [[nodiscard]] static bool SplitName(const std::string& name, std::vector<std::string>& parts,
                                      std::string& why);
  // True when the link target `target`, read from the folder of the link
  // `linkParts`, names a place inside the folder by its text alone (links it
  // passes through are judged by linkStaysInside once they exist).
  [[nodiscard]] static bool TargetStaysInside(const std::vector<std::string>& linkParts,
                                              const std::string& target);

  // Makes the folder `name` in the open folder `folderFd` (mode 0775, 0755
  // for root, less the umask); true when a folder is there afterwards,
  // `made` telling whether this call made it. A failure for another reason
  // than something in its place is tried 20 times, 100 ms apart; `shown`
  // names the folder in the log.
  [[nodiscard]] static bool MakeFolder(int folderFd, const std::string& name,
                                       const std::string& shown, bool& made);

  // The folder `folders` below this one, made (as MakeFolder) where missing
  // when `make`; the descriptor stays owned here and valid until the next
  // call.
  // -1 on failure. A missing level whose creation fails for another reason
  // than something in its place is tried 20 times, 100 ms apart.
  int openFolder(const std::vector<std::string>& folders, bool make);

  // A file being written: unnamed until commit (a staging name where the
  // file system cannot hold unnamed files).
  struct NewFile {
    platform::ScopedFd fd;
    std::string stagingName;  // empty for an unnamed file
  };
  // A new empty file (mode 0600) in `folderFd`.
  [[nodiscard]] NewFile createFile(int folderFd);
  // Names the file `leaf`, replacing a file or link of that name (never a
  // folder) and never writing through it. On failure the file gets no name.
  [[nodiscard]] bool commit(int folderFd, NewFile& file, const std::string& leaf);
  // Drops a file that is not to be kept.
  void discard(int folderFd, NewFile& file);

  // Makes the link `parts` with `target`, replacing a file or link there;
  // the folders on the way must exist.
  [[nodiscard]] bool makeLink(const std::vector<std::string>& parts, const std::string& target);
  // Resolves the link `parts` as the kernel would, through the links below
  // the folder as they are now; false when it leads outside (an absolute
  // target, ".." past the top) or loops. Missing parts count as folders.
  [[nodiscard]] bool linkStaysInside(const std::vector<std::string>& parts) const;
  // Removes the link `parts` (nothing else).
  void removeLink(const std::vector<std::string>& parts);

  // When the process is root and the folder belongs to another user, gives
  // the item `fd` (or the link `leaf` of `folderFd`) to that user, so what
  // is unpacked into a user's folder is the user's. True otherwise.
  [[nodiscard]] bool giveAway(int fd) const;
  [[nodiscard]] bool giveAwayLink(int folderFd, const std::string& leaf) const;

 private:
  struct Owner {
    uid_t uid;
    gid_t gid;
  };

  platform::ScopedFd root_;
  std::string path_;
  std::optional<Owner> owner_;  // set when made items are given away
  // The folder openFolder answered last, kept for entries of one folder.
  std::string cachedKey_;
  platform::ScopedFd cached_;
  unsigned stagingCount_ = 0;

  // A fresh staging name in this folder's style.
  std::string stagingName();
  // Names `item` (a file or link already made under `stagingName`) `leaf`.
  bool rename(int folderFd, const std::string& stagingName, const std::string& leaf);
};

}  // namespace oravo::PackageDownloadManager
