/*
 * Resolves an installer's path to its real location, checks that it has an installer's shape, and
 * takes as the image the folder that holds its bundle. An image already in the staging area, or
 * one ImageExposure does not report as exposed, runs where it lies. Otherwise an entry is made for
 * the user and filled with a copy that passes the maker's signature check, and installer_ is moved
 * into that copy. copy_ owns the entry: the destructor releases it unless TakeCopy has handed it
 * on.
 */
#include "peers/helper-tool/InstallerImage.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "foundation/utils/RootPath.h"
#include "peers/helper-tool/MakerSignature.h"
#include "peers/helper-tool/VerifiedExecutable.h"
#include "platform/imageseal/ImageExposure.h"
#include "platform/imageseal/PrivateImageCopy.h"
#include "platform/imageseal/StagingArea.h"

namespace {

namespace fs = std::filesystem;

// Each call builds a new StagingArea at the path RootPath::Map gives for kLocation.
platform::StagingArea Area() {
  return platform::StagingArea(KIVOUtils::RootPath::Map(platform::StagingArea::kLocation));
}

}  // namespace

InstallerImage::~InstallerImage() {
  if (!copy_.empty()) Release(copy_);
}

HelperError InstallerImage::Prepare(const std::string& installer, uid_t user,
                                    InstallerImage& image) {
  // A relative path is refused before realpath, so nothing is resolved against the helper's
  // working folder.
  if (installer.empty() || installer.front() != '/') return HelperError::kBadProcessPath;
  char resolved[PATH_MAX];
  // The shape is checked again after resolving, so a link cannot lead to some other program.
  if (realpath(installer.c_str(), resolved) == nullptr ||
      !VerifiedExecutable::InstallerPath(resolved))
    return HelperError::kBadProcessPath;
  const fs::path executable = resolved;
  // For /m/X.app/Contents/MacOS/Install, three parent steps give the bundle /m/X.app, so the image
  // is /m.
  const fs::path bundle = executable.parent_path().parent_path().parent_path();
  image.image_ = bundle.parent_path().string();
  image.installer_ = executable.string();
  // A copy, which may hold links its seal lists, is already root's own.
  std::string entry, error;
  // In either case copy_ stays empty, so nothing is released later, and the entry Holds filled is
  // not used.
  if (Area().Holds(image.image_, entry) || !platform::ImageExposure::Exposed(image.image_))
    return HelperError::kNone;
  if (!Area().MakeEntryFor(user, entry, error)) return HelperError::kStartFailed;
  // copy_ is set before the copy is made, so the destructor also releases an entry whose copy
  // failed or was refused.
  image.copy_ = entry;
  const std::string copy = entry + "/image";
  const platform::PrivateImageCopy::Outcome made = platform::PrivateImageCopy::Make(
      image.image_, bundle.filename().string(), copy,
      [](const std::string& list) { return MakerSignature::Verify(list); });
  using Result = platform::PrivateImageCopy::Result;
  if (made.result == Result::kFailed) return HelperError::kStartFailed;
  if (made.result != Result::kMade) return HelperError::kImageNotSealed;
  // With copy "/s/E/image" and image "/m", "/m/X.app/Contents/MacOS/Install" becomes
  // "/s/E/image/X.app/Contents/MacOS/Install".
  image.installer_ = (fs::path(copy) / executable.lexically_relative(image.image_)).string();
  return HelperError::kNone;
}

// Once copy_ is empty, the destructor no longer releases the copy.
std::string InstallerImage::TakeCopy() { return std::exchange(copy_, ""); }

void InstallerImage::Release(const std::string& copy) {
  if (!copy.empty()) Area().Release(copy);
}

void InstallerImage::RemoveLeftovers() { Area().RemoveLeftovers(); }
