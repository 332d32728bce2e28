#pragma once

#include "download/DLEPrefStruct.h"
#include "packages/PDMAssetInfo.h"

namespace oravo::PackageDownloadManager {

// A package request and the download preferences used for every file of its
// workflow.
struct PDMInputStruct : PDMAssetInfo {
  DLEPrefStruct prefs;
};

}  // namespace oravo::PackageDownloadManager
