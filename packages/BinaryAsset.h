#pragma once

#include "packages/AssetBase.h"

namespace oravo::PackageDownloadManager {

// A plain file: downloaded and validated, never unpacked.
class BinaryAsset : public AssetBase {
 public:
  BinaryAsset() : AssetBase(ASSET_TYPE_BINARY) {}
};

}  // namespace oravo::PackageDownloadManager
