#pragma once

#include <string>

#include "packages/CompressedAssetBase.h"
#include "packages/UnzipHandler.h"

namespace oravo::PackageDownloadManager {

// A ZIP archive, unpacked into its extraction folder with each entry's own
// mode.
class ZIPAsset : public CompressedAssetBase {
 public:
  ZIPAsset() : CompressedAssetBase(ASSET_TYPE_ZIP) {}

  int extract() override;
  // Always false, the name unchanged: an archive goes where it is told.
  virtual bool getNextAvailableFolderName(std::string& name);

  // Up to `attempts` whole extractions, back to back, until one succeeds.
  [[nodiscard]] bool unZipWithRetry(UnzipHandler& handler, const std::string& zipPath,
                                    const std::string& destination, int attempts);
};

}  // namespace oravo::PackageDownloadManager
