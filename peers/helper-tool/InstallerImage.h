#pragma once

#include <sys/types.h>

#include <string>

#include "peers/helper-tool/ActionRequest.h"

// The image the helper tool starts an installer from: the folder that holds
// the installer's bundle, with its resources, library, packages and products
// beside it. Where another user could change the image (ImageExposure, such
// as a copy in /tmp or in a home folder), the installer runs from a private
// copy of it that root made and checked against the maker's seal
// (PrivateImageCopy) in the staging area, released once the installer has
// ended; what lies in the image itself is then never run, loaded or installed
// as root. Elsewhere it runs where it lies. Each copy is a whole image made
// on a disk every user shares, for whichever user asks: one copy at a time
// per user, a few in all (StagingArea::MakeEntryFor), and only one that fits
// with room to spare.
class InstallerImage {
 public:
  InstallerImage() = default;
  // Releases a copy still held.
  ~InstallerImage();
  InstallerImage(const InstallerImage&) = delete;
  InstallerImage& operator=(const InstallerImage&) = delete;

  // Prepares the image of `installer`, an absolute path to the executable
  // "Install" of a "*.app" bundle's "Contents/MacOS", for `user`, who asked:
  // kNone; kBadProcessPath when it is none; kImageNotSealed when a copy was
  // needed and the image is not the one the maker sealed; kStartFailed when
  // no copy could be made (also while `user`'s last copy is still in use, the
  // copies' limit is reached, or the copy would not fit).
  [[nodiscard]] static HelperError Prepare(const std::string& installer, uid_t user,
                                           InstallerImage& image);

  // The installer to start: in the copy when one was made.
  const std::string& installer() const { return installer_; }
  // The image as requested (its real path).
  const std::string& image() const { return image_; }
  // Where the copy lies, "" when there is none. Once taken, whoever took it
  // releases it (Release) after the installer has ended.
  std::string TakeCopy();
  // Removes a copy once no program runs from it (StagingArea::Release).
  static void Release(const std::string& copy);
  // Removes the copies that helpers and runs which have ended left, and from
  // which nothing runs any more (StagingArea::RemoveLeftovers).
  static void RemoveLeftovers();

 private:
  std::string installer_;
  std::string image_;
  std::string copy_;
};
