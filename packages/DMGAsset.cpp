/*
 * Unpacks a disk-image asset by attaching it under a fresh GUID-named folder in the temporary
 * folder and copying the volume into the extraction folder. detach undoes only an attach this
 * asset made, and it runs both before each new attempt and on destruction.
 */
#include "packages/DMGAsset.h"

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"

namespace oravo::PackageDownloadManager {

using KIVOUtils::FileUtils;

DMGAsset::~DMGAsset() { detach(); }

void DMGAsset::detach() {
  // An image attached by someone else is left alone; the stored state is cleared either way.
  if (attachedHere_) (void)FileUtils::UnmountDmgAtPath(mountPoint_);
  attachedHere_ = false;
  mountPoint_.clear();
}

int DMGAsset::extract() {
  // An image attached by an earlier run of this action is attached afresh.
  detach();
  std::string mountFolder, guid;
  // These steps short-circuit: the first failure skips the rest, and extract returns 2.
  bool extracted = FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, mountFolder) &&
                   StringUtils::GUIDString(guid) && FileUtils::AppendPath(mountFolder, guid) &&
                   FileUtils::MountDmgAtPath(getAssetLocalPath(), mountFolder, mountPoint_, false,
                                             attachedHere_);
  if (extracted) {
    std::string source = mountPoint_;
    std::string destination = getExtractionFolder();
    extracted = FileUtils::UtilCopySourceFolderToDestinationFolder(source, destination, false);
  }
  return extracted ? 0 : 2;
}

}  // namespace oravo::PackageDownloadManager
