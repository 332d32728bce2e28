/*
 * Turns an asset element into its download URL, validation URL, size, sequence number and actions,
 * then steps through those actions in sequence-number order across repeated calls. initialize
 * writes the two paths as soon as it reads them but keeps the number, size and actions in locals
 * until every check has passed. A later failure therefore changes the paths only. The actions map
 * and nextAction_ are replaced together, so the iterator always points into the current map.
 * executeActions keeps its place in nextAction_ and running_ between calls.
 */
#include "packages/AssetBase.h"

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "packages/HttpsUpgrade.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {
constexpr char kField[] = "Asset";
}

// Points at the end of the still-empty map, so the iterator is valid before initialize runs.
AssetBase::AssetBase(AssetType type) : nextAction_(actions_.end()), type_(type) {}

AssetBase::~AssetBase() = default;

unsigned AssetBase::getSequenceNumber() const { return sequenceNumber_; }

const std::string& AssetBase::getAssetPath() const { return assetPath_; }

const std::string& AssetBase::getValidationDataPath() const { return validationDataPath_; }

const std::string& AssetBase::getAssetLocalPath() const { return assetLocalPath_; }

void AssetBase::setAssetRequiredPaths(const std::string& localPath,
                                      const std::string& extractionFolder) {
  assetLocalPath_ = localPath;
  extractionFolder_ = extractionFolder;
}

bool AssetBase::initialize(const std::string& assetXml) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(assetXml)) {
    PackageLog::Warn(kField, "Could not initialize the asset xml.");
    return false;
  }
  std::string text;
  // A relative path is preferred and is prefixed with cdnPath_, so setCdnPath has to come first.
  // An absolute path is used as it stands.
  if (document.stringValueForXQuery("//asset/validation_data_rel_url", text)) {
    validationDataPath_ = cdnPath_ + text;
  } else if (document.stringValueForXQuery("//asset/validation_data", text)) {
    validationDataPath_ = text;
  } else {
    PackageLog::Warn(kField, "Neither relative nor absolute Validation data not found for asset.");
    return false;
  }
  if (document.stringValueForXQuery("//asset/asset_rel_path", text)) {
    assetPath_ = cdnPath_ + text;
  } else if (document.stringValueForXQuery("//asset/asset_path", text)) {
    // Only an absolute asset path passes through HttpsUpgrade::Apply.
    assetPath_ = HttpsUpgrade::Apply(text);
  } else {
    PackageLog::Warn(kField, "Neither relative nor absolute Asset path not found for asset.");
    return false;
  }
  if (!document.stringValueForXQuery("//asset/sequence_no", text)) {
    PackageLog::Warn(kField, "Sequence number is not found or is invalid");
    return false;
  }
  // Read as atoi and atoll would; negative numbers are as invalid as 0.
  const int sequenceNumber = StringUtils::NativeStringToInt(text);
  if (sequenceNumber <= 0) {
    PackageLog::Warn(kField, "Sequence number (%s) is invalid", text.c_str());
    return false;
  }
  if (!document.stringValueForXQuery("//asset/asset_size", text)) {
    PackageLog::Warn(kField, "Asset size not specified for asset");
    return false;
  }
  // A size of 0, or a negative one, is refused.
  const long long assetSize = StringUtils::UTF8ToLong(text);
  if (assetSize <= 0) {
    PackageLog::Warn(kField, "Specified asset size (%s) is invalid", text.c_str());
    return false;
  }
  Actions actions;
  int count = 0;
  void* list = document.getNodeListForXQuery("//asset/actions/action", &count);
  for (int i = 0; i < count; ++i) {
    std::string actionXml;
    std::unique_ptr<ActionBase> action;
    // An action element that cannot be serialised, or that the factory refuses, makes the whole
    // asset unusable.
    if (document.getXMLStringOfNode(document.getNodeAtIndexFromNodeList(list, i), actionXml))
      action = actionFactory_.create(actionXml);
    if (action == nullptr) {
      PackageLog::Warn(kField, "Actions specified for asset are invalid");
      return false;
    }
    // A later action of the same number takes the earlier one's place.
    const unsigned number = action->getSequenceNumber();
    actions[number] = std::move(action);
  }
  sequenceNumber_ = static_cast<uint32_t>(sequenceNumber);
  assetSize_ = static_cast<uint64_t>(assetSize);
  actions_ = std::move(actions);
  // Resetting the run makes the next executeActions start at the first new action.
  nextAction_ = actions_.end();
  running_ = false;
  return true;
}

int AssetBase::executeActions(ActionType& actionType, long& exitCode) {
  // A new run starts at the first action on the first call and after a failure.
  if (!running_) {
    nextAction_ = actions_.begin();
    running_ = true;
  }
  while (nextAction_ != actions_.end()) {
    ActionBase& action = *nextAction_->second;
    const int result = action.execute(this);
    actionType = action.getActionType();
    // Leaves nextAction_ on the same action, so the next call runs it again. exitCode is left
    // unchanged.
    if (result == 1) return 1;
    if (result == 0 || result == 2) exitCode = action.getExitCode();
    if (result == 2) {
      running_ = false;
      return 2;
    }
    ++nextAction_;
  }
  // running_ stays true, so later calls return 0 at once until initialize is called again. With no
  // actions, actionType and exitCode are not touched.
  return 0;
}

}  // namespace oravo::PackageDownloadManager
