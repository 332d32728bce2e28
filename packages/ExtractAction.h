#pragma once

#include "packages/ActionBase.h"

namespace oravo::PackageDownloadManager {

// The action "extract": unpacks a ZIP or disk-image asset into its
// extraction folder. A plain-file asset cannot be unpacked: the action fails
// without touching any file.
class ExtractAction : public ActionBase {
 public:
  ExtractAction();
  int execute(AssetBase* asset) override;
};

}  // namespace oravo::PackageDownloadManager
