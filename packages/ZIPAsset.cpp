/*
 * Extracts a ZIP asset: extract unpacks the archive at the asset's local path into its extraction
 * folder through unZipWithRetry. unZipWithRetry repeats the whole unzip up to kAttempts times and
 * logs once after the last failure.
 */
#include "packages/ZIPAsset.h"

#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {
constexpr char kField[] = "ZIPAsset";
constexpr int kAttempts = 3;
}  // namespace

int ZIPAsset::extract() {
  UnzipHandler handler(nullptr);
  if (unZipWithRetry(handler, getAssetLocalPath(), getExtractionFolder(), kAttempts)) return 0;
  PackageLog::Warn(kField, "Error in creating the process for extraction.");
  // 0 reports success and 2 a failed extraction; the test sees this code come back from
  // executeActions.
  return 2;
}

bool ZIPAsset::getNextAvailableFolderName(std::string&) { return false; }

bool ZIPAsset::unZipWithRetry(UnzipHandler& handler, const std::string& zipPath,
                              const std::string& destination, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt)
    if (handler.unzip(zipPath.c_str(), destination.c_str(), false, UnzipHandler::kEntryModes))
      return true;
  PackageLog::Warn(kField, "Error in unZip even after %d attempts. Source Package to unzip was: %s",
                   attempts, zipPath.c_str());
  return false;
}

}  // namespace oravo::PackageDownloadManager
