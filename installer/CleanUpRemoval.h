#pragma once

#include <string>

// The deletions of a clean-up run (the installer's disk image and its own
// temporary copy), made safe for a run that is root in folders other users
// write to: nothing is deleted through a link, and root deletes nothing the
// user who asked for the run could not.
class CleanUpRemoval {
 public:
  enum class Result {
    kRemoved,
    kNotAnImage,  // a link, or no regular file ending in a disk image's "koly" trailer
    kFailed,      // the user who asked may not delete it, or the deletion failed
  };

  // Deletes the disk image file at `path` with the rights of the user who
  // asked for this run (KIVOUtils::ConsoleUser: SUDO_USER, PKEXEC_UID, else
  // the real user): a run as root for another user deletes it in a child
  // process that has only that user's ids and groups, so the file goes only
  // where that user could delete it (write and search on its folder, the
  // sticky bit's rules).
  static Result RemoveDiskImage(const std::string& path);

  // Deletes the folder `folder` and everything in it, never following a link
  // (a link is deleted itself). Run as root, it deletes only folders root
  // owns, the top one included: what others own, or could have moved in,
  // stays. False when anything stays.
  static bool RemoveFolder(const std::string& folder);
};
