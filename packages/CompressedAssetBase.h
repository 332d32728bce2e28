#pragma once

#include "packages/AssetBase.h"

namespace oravo::PackageDownloadManager {

// An asset whose content can be unpacked into its extraction folder.
class CompressedAssetBase : public AssetBase {
 public:
  // 0 success, 2 failure (1, in progress, is understood by the caller).
  virtual int extract() = 0;

 protected:
  using AssetBase::AssetBase;
};

}  // namespace oravo::PackageDownloadManager
