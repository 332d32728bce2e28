#pragma once

#include <memory>
#include <string>

#include "packages/AssetBase.h"

namespace oravo::PackageDownloadManager {

// Makes the assets of a package manifest from their "asset" elements.
class AssetFactory {
 public:
  virtual ~AssetFactory() = default;

  // The initialised asset its "asset_type" selects ("BINARY", "ZIP" or
  // "DMG", exactly), its relative paths joined to `cdnPath`; null when the
  // element is unusable.
  virtual std::unique_ptr<AssetBase> create(const std::string& assetXml,
                                            const std::string& cdnPath);
};

}  // namespace oravo::PackageDownloadManager
