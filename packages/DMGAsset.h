#pragma once

#include <string>

#include "packages/CompressedAssetBase.h"

namespace oravo::PackageDownloadManager {

// A disk image: attached read-only (through the hdiutil tool), its volume
// copied over the extraction folder, which it replaces whole. An image that
// this asset attached is detached when the asset goes; one found attached
// already is copied from where it is and left attached.
class DMGAsset : public CompressedAssetBase {
 public:
  DMGAsset() : CompressedAssetBase(ASSET_TYPE_DMG) {}
  ~DMGAsset() override;

  int extract() override;

 private:
  void detach();

  std::string mountPoint_;
  bool attachedHere_ = false;  // this asset attached the image at mountPoint_
};

}  // namespace oravo::PackageDownloadManager
