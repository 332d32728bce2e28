/*
 * Turns one asset's XML into an asset object: it reads asset_type, makes a BinaryAsset, ZIPAsset
 * or DMGAsset, gives it the CDN path and lets it parse the same XML. XML that does not parse, a
 * missing type, an unknown type or a failed initialisation all give null; only the last two are
 * logged.
 */
#include "packages/AssetFactory.h"

#include "foundation/utils/XMLParser.h"
#include "packages/BinaryAsset.h"
#include "packages/DMGAsset.h"
#include "packages/PackageLog.h"
#include "packages/ZIPAsset.h"

namespace oravo::PackageDownloadManager {

namespace {
constexpr char kField[] = "AssetFactory";
}

std::unique_ptr<AssetBase> AssetFactory::create(const std::string& assetXml,
                                                const std::string& cdnPath) {
  KIVOUtils::XMLParser document;
  std::string type;
  // The type match is exact and case-sensitive, so a lowercase "zip" counts as an unknown type.
  if (!document.initWithXMLString(assetXml) ||
      !document.stringValueForXQuery("//asset/asset_type", type))
    return nullptr;
  std::unique_ptr<AssetBase> asset;
  if (type == "BINARY") {
    asset = std::make_unique<BinaryAsset>();
  } else if (type == "ZIP") {
    asset = std::make_unique<ZIPAsset>();
  } else if (type == "DMG") {
    asset = std::make_unique<DMGAsset>();
  } else {
    PackageLog::Warn(kField, "The type %s does not correspond to any asset type", type.c_str());
    return nullptr;
  }
  asset->setCdnPath(cdnPath);
  if (!asset->initialize(assetXml)) {
    PackageLog::Warn(kField, "The asset initialization failed");
    return nullptr;
  }
  return asset;
}

}  // namespace oravo::PackageDownloadManager
