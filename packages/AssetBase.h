#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "packages/ActionBase.h"
#include "packages/ActionFactory.h"

namespace oravo::PackageDownloadManager {

enum AssetType : uint32_t {
  ASSET_TYPE_BINARY = 2,
  ASSET_TYPE_DMG = 3,
  ASSET_TYPE_ZIP = 4,
};

// One asset of a package manifest: a file to download (its URL, size and the
// URL of its validation data) and the actions to run on it once it arrived
// and was validated, made from its "asset" element. Owns its actions.
class AssetBase {
 public:
  AssetBase(const AssetBase&) = delete;
  AssetBase& operator=(const AssetBase&) = delete;
  virtual ~AssetBase();

  virtual unsigned getSequenceNumber() const;
  virtual const std::string& getAssetPath() const;
  virtual const std::string& getValidationDataPath() const;
  // Reads the asset element (the CDN path set first); false, with a
  // warning, when it is unusable. A failure keeps no action.
  [[nodiscard]] virtual bool initialize(const std::string& assetXml);
  virtual const std::string& getAssetLocalPath() const;
  // Where the downloaded file lies and where its content goes.
  virtual void setAssetRequiredPaths(const std::string& localPath,
                                     const std::string& extractionFolder);
  // Runs the actions in order of their sequence numbers, from where the last
  // call left off: 0 all done (and from then on at once), 1 an action is in
  // progress (call again), 2 an action failed (the next call starts again
  // with the first). `actionType` and `exitCode` tell of the action run last.
  virtual int executeActions(ActionType& actionType, long& exitCode);

  uint64_t getAssetSize() const { return assetSize_; }
  AssetType getAssetType() const { return type_; }
  void setCdnPath(const std::string& cdnPath) { cdnPath_ = cdnPath; }
  const std::string& getExtractionFolder() const { return extractionFolder_; }
  // Sequence number to action.
  const std::map<unsigned, std::unique_ptr<ActionBase>>& getActions() const { return actions_; }

 protected:
  explicit AssetBase(AssetType type);

 private:
  using Actions = std::map<unsigned, std::unique_ptr<ActionBase>>;

  uint32_t sequenceNumber_ = 0;
  Actions actions_;
  Actions::iterator nextAction_;
  bool running_ = false;  // an action run is under way
  const AssetType type_;
  std::string cdnPath_;
  std::string assetPath_;
  std::string validationDataPath_;
  uint64_t assetSize_ = 0;
  ActionFactory actionFactory_;
  std::string assetLocalPath_;
  std::string extractionFolder_;
};

}  // namespace oravo::PackageDownloadManager
