#pragma once

#include <functional>
#include <string>

namespace platform {

// The copy root makes of an installer image before it runs or installs
// anything from it, when another user could change the image (ImageExposure):
// exactly what the image's seal lists (ImageSeal), copied into a folder of
// root's, and checked against the list once copied, never before, so that
// what passed is what root then uses, whatever happens to the image. What the
// list does not name is neither copied nor read. Each file is read through one
// descriptor opened without following a link, and refused when it is not a
// regular file (nothing waits on a pipe put in its place); links are made as
// listed. Folders and files get the listed modes without set-id bits or
// write for group and others. Once the list is checked, a copy that would
// not fit on its disk with room left for others (a twentieth of the disk, at
// most 1 GiB) is not begun.
class PrivateImageCopy {
 public:
  enum class Result {
    kMade,
    kNoSeal,       // the list or its signature is missing, or not a file
    kSealRefused,  // the list's signature is not the maker's, or it is no list
    kDiffers,      // an entry is missing, of another kind, or its copy differs from the list
    kFailed,       // the copy could not be written, or would not leave its disk room
  };

  struct Outcome {
    Result result = Result::kFailed;
    // What failed: the entry's path relative to the image, or the reason.
    std::string detail;
  };

  // Checks the signature of the copied list at the path given: true when the
  // maker signed it.
  using SealCheck = std::function<bool(const std::string& list)>;

  // Copies the image `image` (an absolute folder) that holds the bundle folder
  // `bundleName` into `copy`, a folder still to be made inside a folder only
  // root may write. On any result but kMade nothing of `copy` is left.
  static Outcome Make(const std::string& image, const std::string& bundleName,
                      const std::string& copy, const SealCheck& sealCheck);
};

}  // namespace platform
