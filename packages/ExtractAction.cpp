/*
 * Runs extraction on an asset derived from CompressedAssetBase and maps its result to 0, 1 or 2;
 * any other asset fails with 2.
 */
#include "packages/ExtractAction.h"

#include "packages/CompressedAssetBase.h"

namespace oravo::PackageDownloadManager {

ExtractAction::ExtractAction() : ActionBase(ACTION_TYPE_EXTRACT) {}

int ExtractAction::execute(AssetBase* asset) {
  auto* compressed = dynamic_cast<CompressedAssetBase*>(asset);
  if (compressed == nullptr) return 2;
  switch (compressed->extract()) {
    case 2:
      return 2;
    case 1:
      return 1;
    // Any code other than 1 or 2 counts as success.
    default:
      return 0;
  }
}

}  // namespace oravo::PackageDownloadManager
