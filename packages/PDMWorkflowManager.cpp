/*
 * Carries out each state of a package workflow against the AssetDownloadManager's shared
 * AssetGlobalData, one call per manager step. Download states drive the one shared FileDownloader
 * a step per call, parse states build the asset and validator from the manifest and validation
 * data, and later states drive the FileExtractManager and run the asset's actions. A handler
 * returns to be called again, finishes through doStateCompleteWork, or hands an error to the
 * manager. doStateCompleteWork writes the state's outputs and advances the StateExecutor. Later
 * states read URLs, paths and the validator stored by earlier completions, so the generator's
 * state order must hold.
 */
#include "packages/PDMWorkflowManager.h"

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/HTTPUserAgent.h"
#include "foundation/utils/XMLParser.h"
#include "packages/AssetDownloadManager.h"
#include "packages/PDMState.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {

// Field name passed with every warning and error from this file.
constexpr char kField[] = "PackageDownloadManager";
// File names the manifest and validation data are saved under in the operation folder;
// doStateCompleteWork builds the local paths from the same names.
constexpr char kManifestName[] = "manifest.xml";
constexpr char kValidationName[] = "validation.xml";
// The segment sizes the engine downloads in unchanged; it clamps any other
// size, which would cut segments at other offsets than the digests'.
constexpr uint32_t kSmallestSegment = 0x10000;
// 0x10000 is 64 KiB and 0x400000 is 4 MiB; both ends are accepted.
constexpr uint32_t kLargestSegment = 0x400000;

}  // namespace

std::string PDMWorkflowManager::getPackageNameFromPath(const std::string& path) {
  if (path.empty()) return "";
  std::string name;
  AssetGlobalData::getFileNameFromURL(path, name);
  // Only the last extension is dropped: "pkg.tar.gz" gives "pkg.tar", and a name without a dot
  // comes back whole.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Always returns 0; failures are reported through the manager's error status, not the return
// value. A null manager is logged and nothing runs.
int PDMWorkflowManager::execute(int state, void* manager) {
  // Stored before dispatch because doStateCompleteWork and updatePDMProgress choose their work by
  // state_.
  state_ = state;
  manager_ = static_cast<AssetDownloadManager*>(manager);
  if (manager_ == nullptr) {
    PackageLog::Error(kField, "assetDownloadManager parameter is null.");
    return 0;
  }
  switch (state) {
    case DOWNLOAD_ASSET_MANIFEST:
      handlePackageManifestDownload();
      break;
    case PARSE_ASSET_MANIFEST:
      handleAssetManifestParsing();
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      handleAssetValidationDownload();
      break;
    case PARSE_ASSET_VALIDATION:
      handleAssetValidationParsing();
      break;
    case CHECK_DOWNLOADED_ASSET_BITS:
      handleCheckDownloadedAssetBits();
      break;
    case START_OVERLAPPED_EXTRACTION:
      handleStartOverlappedExtraction();
      break;
    case DOWNLOAD_ASSET_BITS:
      handleAssetBitsDownload();
      break;
    case WAIT_OVERLAPPED_EXTRACTION:
      handleWaitOverlappedExtraction();
      break;
    case VALIDATE_ASSET_SIGNATURE:
      handleAssetSignatureValidation();
      break;
    case EXECUTE_ASSET:
      handleExecutionOfAsset();
      break;
    case WORKFLOW_COMPLETE:
      // The manager's completion work runs first; doStateCompleteWork then takes its default case
      // and only advances the executor past the last state.
      manager_->doCompleteWorkForWorkflow();
      doStateCompleteWork();
      break;
    default:
      PackageLog::Warn(kField, "Unknown state %d received by PDM workflow Manager", state);
  }
  return 0;
}

// Initialises the downloader only when it is not yet initialised, so repeated calls for one file
// reuse it. Each call then moves it one step. A false step goes to the manager's download error
// handling. The state completes on the call that sees FD_STATE_COMPLETE after its step.
void PDMWorkflowManager::runDownloadState(bool (PDMWorkflowManager::*initialise)()) {
  FileDownloader& downloader = manager_->getFileDownloader();
  // A failure here shows as the downloader's own failure below.
  if (!downloader.isDownloaderInitialized()) (void)(this->*initialise)();
  if (!handleDownloadOfFile(downloader)) {
    manager_->handleDownloadError();
    return;
  }
  if (downloader.getCurrentState() == FD_STATE_COMPLETE) doStateCompleteWork();
}

// One action per downloader state: prepare, start, report progress, fail or wait. Both error
// states return false whether retryable or fatal, and unlisted states count as work in progress.
bool PDMWorkflowManager::handleDownloadOfFile(FileDownloader& downloader) {
  const FileDownloaderState state = downloader.getCurrentState();
  switch (state) {
    case FD_STATE_NONE:
    case FD_STATE_CREATED:
    case FD_STATE_INITIALISED:
      return downloader.performPreDownloadSteps();
    case FD_STATE_READY:
      return downloader.start();
    case FD_STATE_DOWNLOADING:
      updatePDMProgress(static_cast<int>(downloader.getProgressPercentage()));
      return true;
    case FD_STATE_RETRYABLE_ERROR:
    case FD_STATE_FATAL_ERROR:
      PackageLog::Warn(kField, "Manifest file could not be downloaded");
      return false;
    case FD_STATE_COMPLETE:
      PackageLog::Trace("Download Complete for the file");
      return true;
    default:
      return true;
  }
}

// The request's preferences are copied, so forcing a single stream for the manifest leaves the
// asset download's preferences unchanged.
bool PDMWorkflowManager::initializeDownloadForManifest() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  FileDownloader& downloader = manager_->getFileDownloader();
  if (!downloader.initialize(data.manifestURL, data.operationFolder, kManifestName)) return false;
  DLEPrefStruct prefs = data.request().prefs;
  prefs.singleStream = true;
  downloader.setDownloadPreferences(prefs);
  return true;
}

bool PDMWorkflowManager::initializeDownloadForValidation() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  FileDownloader& downloader = manager_->getFileDownloader();
  if (!downloader.initialize(data.validationURL, data.operationFolder, kValidationName))
    return false;
  DLEPrefStruct prefs = data.request().prefs;
  prefs.singleStream = true;
  // The user-agent header is added only here and only when the request asks for it.
  if (data.request().sendUserAgent)
    prefs.headers["User-Agent"] = oravo::Quorvane::HTTPUserAgent::getHTTPUserAgentForDEZ();
  downloader.setDownloadPreferences(prefs);
  return true;
}

bool PDMWorkflowManager::initializeDownloadForAsset() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  FileDownloader& downloader = manager_->getFileDownloader();
  if (!downloader.initialize(data.assetURL, data.operationFolder, data.assetFileName)) return false;
  downloader.setDownloadPreferences(data.request().prefs);
  (void)downloader.setValidator(data.validator().get());
  // A single-file request has no parsed asset, so no total size is set for it.
  if (data.request().prefs.singleStream && data.asset())
    downloader.setTotalSize(data.asset()->getAssetSize());
  return true;
}

void PDMWorkflowManager::updatePDMProgress(int percent) {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  data.updateProgressForState(state_, percent, false);
  // With tailFirst, the extractor's byte count is reported along with download progress while the
  // asset downloads.
  if (state_ == DOWNLOAD_ASSET_BITS && data.request().prefs.tailFirst)
    data.updateExtractionProgress(manager_->getFileExtractManager().getExtractedBytes());
}

void PDMWorkflowManager::handlePackageManifestDownload() {
  runDownloadState(&PDMWorkflowManager::initializeDownloadForManifest);
}

void PDMWorkflowManager::handleAssetValidationDownload() {
  runDownloadState(&PDMWorkflowManager::initializeDownloadForValidation);
}

void PDMWorkflowManager::handleAssetBitsDownload() {
  runDownloadState(&PDMWorkflowManager::initializeDownloadForAsset);
}

void PDMWorkflowManager::handleAssetManifestParsing() {
  PDMErrorStruct error;
  // A manifest that cannot be used ends the workflow: the second argument is false and the error
  // is not retryable.
  if (!parseAssetInfoFromManifest(error)) return manager_->setPDMInErrorState(error, false);
  doStateCompleteWork();
}

bool PDMWorkflowManager::parseAssetInfoFromManifest(PDMErrorStruct& error) {
  // Preset so every false return below carries invalid data, not retryable, with empty codes.
  error = PDMErrorStruct(PDM_ERROR_INVALID_DATA, false, "");
  AssetGlobalData& data = manager_->getAssetGlobalData();
  const int32_t type = data.request().operationType;
  KIVOUtils::XMLParser parser;
  // Types 2 and 3 parse the text given in the request. Every other type parses the file whose path
  // the manifest download's completion stored.
  if (type == PDM_OPERATION_MANIFEST_DATA || type == PDM_OPERATION_OVERLAPPED_EXTRACTION) {
    if (!parser.initWithXMLString(data.manifestText)) {
      PackageLog::Error(kField, "Could not init xml parser with download manifest XML at %s",
                        data.manifestText.c_str());
      return false;
    }
  } else if (!parser.initWithXMLPath(data.localManifestPath)) {
    PackageLog::Error(kField, "Could not init xml parser with download manifest file at %s",
                      data.localManifestPath.c_str());
    return false;
  }
  if (!parser.stringValueForXQuery("//manifest/version", data.manifestVersion)) {
    PackageLog::Error(kField, "Could not find manifest version");
    return false;
  }
  int count = 0;
  void* list = parser.getNodeListForXQuery("//manifest/asset_list/asset", &count);
  if (list == nullptr || count == 0) {
    PackageLog::Error(kField, "Could not find the asset info in manifest file");
    return false;
  }
  // Each element replaces the previous asset and its size, so with several elements the last one
  // is kept, and any element that cannot be built fails the whole parse.
  for (int i = 0; i < count; ++i) {
    std::string assetXml;
    std::unique_ptr<AssetBase> asset;
    if (parser.getXMLStringOfNode(parser.getNodeAtIndexFromNodeList(list, i), assetXml))
      asset = data.assetFactory().create(assetXml, data.request().cdnPath);
    if (!asset) {
      PackageLog::Error(kField, "This asset type is not supported");
      return false;
    }
    data.progress().assetSize = asset->getAssetSize();
    data.asset() = std::move(asset);
  }
  return true;
}

void PDMWorkflowManager::handleAssetValidationParsing() {
  PDMErrorStruct error;
  if (!parseValidationInfoForAsset(error)) return manager_->setPDMInErrorState(error, false);
  // Completion runs before the trace because it sets the asset's local path that the trace reads.
  doStateCompleteWork();
  AssetGlobalData& data = manager_->getAssetGlobalData();
  if (data.asset())
    PackageLog::Trace("Download Start %s",
                      getPackageNameFromPath(data.asset()->getAssetLocalPath()).c_str());
}

bool PDMWorkflowManager::parseValidationInfoForAsset(PDMErrorStruct& error) {
  error = PDMErrorStruct(PDM_ERROR_INVALID_DATA, false, "");
  AssetGlobalData& data = manager_->getAssetGlobalData();
  // The old validator is dropped first, so a failed parse leaves none behind.
  data.validator().reset();
  data.validator() = data.validatorFactory().createFromPath(data.localValidationPath);
  if (!data.validator()) {
    PackageLog::Warn(kField,
                     "Validation data for asset sequence number %u could not be initialized",
                     data.asset() ? data.asset()->getSequenceNumber() : 0u);
    return false;
  }
  // A 1 MiB (0x100000) segment passes; 0x8000 or 0x800000 fails.
  const uint32_t segmentSize = data.validator()->getSegmentSize();
  if (segmentSize < kSmallestSegment || segmentSize > kLargestSegment) {
    PackageLog::Error(kField, "The segment size %u of the validation data is out of range",
                      segmentSize);
    return false;
  }
  // No asset also fails here, since the size check needs the manifest's size.
  if (!data.asset() || data.validator()->getFileSize() != data.asset()->getAssetSize()) {
    PackageLog::Error(kField, "The size of asset does not match with the size in the validator");
    return false;
  }
  if (data.assetURL.compare(0, 4, "http") != 0) {
    // Relative to the manifest's folder, with exactly one "/" between.
    std::string base = data.baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // An asset URL of only slashes leaves just the base followed by "/".
    const size_t start = data.assetURL.find_first_not_of('/');
    data.assetURL = base + "/" + (start == std::string::npos ? "" : data.assetURL.substr(start));
  }
  return true;
}

// Skips the download when the named file already exists and passes the validator; otherwise
// removes whatever is there so the download starts from nothing.
void PDMWorkflowManager::handleCheckDownloadedAssetBits() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  const std::string path = data.operationFolder + "/" + data.assetFileName;
  if (data.validator() && data.validator()->isAssetValid(path)) {
    PackageLog::Info("Asset is already downloaded and validated at '%s'", path.c_str());
    doStateCompleteWork();
    // The skipped download still counts as complete in the weighted progress.
    data.updateProgressForState(DOWNLOAD_ASSET_BITS, 100, true);
    // Type 3 promises its extraction folder filled: the extraction runs
    // from the whole file, and the workflow waits for it as after a
    // download.
    StateExecutor& executor = manager_->getStateExecutor();
    // doStateCompleteWork has already advanced the executor. For type 3 the next state is the
    // extraction start, which is run here on the whole file and passed, and then the download is
    // passed too, leaving the wait state. For type 2 only the download is passed, leaving
    // EXECUTE_ASSET.
    int state = 0;
    if (executor.getCurrentState(state) == 0 && state == START_OVERLAPPED_EXTRACTION) {
      startOverlappedExtraction(true);
      executor.moveToNextStateForOutput(0);
    }
    if (executor.getCurrentState(state) == 0 && state == DOWNLOAD_ASSET_BITS)
      executor.moveToNextStateForOutput(0);
    return;
  }
  (void)KIVOUtils::FileUtils::DeleteFileAtPath(path);
  doStateCompleteWork();
}

void PDMWorkflowManager::handleStartOverlappedExtraction() {
  startOverlappedExtraction(false);
  // The extractor runs on beside the download, so this state completes at once.
  doStateCompleteWork();
}

void PDMWorkflowManager::startOverlappedExtraction(bool assetWhole) {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  FileExtractManager& extractor = manager_->getFileExtractManager();
  // The extractor cuts the file where the engine does: at the validator's
  // segment size, which the asset download uses.
  extractor.initialize(data.assetURL, data.operationFolder, data.assetFileName,
                       data.validator()->getSegmentSize());
  // Tells the extractor that every byte is already present.
  if (assetWhole) extractor.downloadComplete();
  (void)extractor.startManager();
}

void PDMWorkflowManager::handleWaitOverlappedExtraction() {
  FileExtractManager& extractor = manager_->getFileExtractManager();
  const FileExtractState state = extractor.getState();
  manager_->getAssetGlobalData().updateExtractionProgress(extractor.getExtractedBytes());
  // A failed or close-requested extraction completes the state as well; no error is raised here.
  if (state != FE_STATE_DONE && state != FE_STATE_FAILED && state != FE_STATE_CLOSE_REQUESTED)
    return;
  doStateCompleteWork();
}

void PDMWorkflowManager::handleAssetSignatureValidation() {
  if (manager_->getAssetGlobalData().validateAssetSignature(true)) return doStateCompleteWork();
  // A bad signature ends the workflow with a non-retryable error.
  manager_->setPDMInErrorState(PDMErrorStruct(PDM_ERROR_SIGNATURE_INVALID, false, ""), false);
}

void PDMWorkflowManager::handleExecutionOfAsset() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  if (!data.asset()) {
    // Runs again at every step otherwise: the workflow ends instead.
    PackageLog::Error(kField, "asset parameter is null.");
    return manager_->setPDMInErrorState(PDMErrorStruct(PDM_ERROR_ACTION_FAILED, false, ""), false);
  }
  const std::string name = getPackageNameFromPath(data.asset()->getAssetLocalPath());
  PackageLog::Trace("Download END %s", name.c_str());
  PackageLog::Trace("Extraction Start %s", name.c_str());
  ActionType actionType{};
  long exitCode = 0;
  // A result of 2 is treated as failure; any other result completes the state. Action type 0 gets
  // its own error type, and both errors are fatal.
  if (data.asset()->executeActions(actionType, exitCode) == 2) {
    const int32_t type = static_cast<uint32_t>(actionType) == 0 ? PDM_ERROR_ACTION_TYPE_ZERO_FAILED
                                                                : PDM_ERROR_ACTION_FAILED;
    return manager_->setPDMInErrorState(PDMErrorStruct(type, false, ""), false);
  }
  doStateCompleteWork();
  PackageLog::Trace("Extraction End %s", name.c_str());
}

// Writes the outputs of the state in state_ into AssetGlobalData. It closes the one shared
// downloader after each download state, before the next file uses it. It then advances the
// executor by one, even for states with no work here.
void PDMWorkflowManager::doStateCompleteWork() {
  AssetGlobalData& data = manager_->getAssetGlobalData();
  FileDownloader& downloader = manager_->getFileDownloader();
  switch (state_) {
    case DOWNLOAD_ASSET_MANIFEST:
      data.localManifestPath = data.operationFolder + "/" + kManifestName;
      (void)downloader.closeDownloader();
      data.updateProgressForState(state_, 100, true);
      PackageLog::Trace("DOWNLOAD_ASSET_MANIFEST done");
      break;
    case PARSE_ASSET_MANIFEST:
      // Runs only after a successful parse, so the asset exists; both URLs come from the asset
      // element with cdnPath in front.
      data.validationURL = data.asset()->getValidationDataPath();
      data.assetURL = data.asset()->getAssetPath();
      PackageLog::Trace("Pasring manifest state done");
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      data.localValidationPath = data.operationFolder + "/" + kValidationName;
      (void)downloader.closeDownloader();
      data.updateProgressForState(state_, 100, true);
      PackageLog::Trace("DOWNLOAD_ASSET_VALIDATION state done");
      break;
    case PARSE_ASSET_VALIDATION:
      // The request's target name wins; otherwise the last component of the asset URL, after any
      // rebasing onto the base URL.
      data.assetFileName = data.request().targetFileName;
      if (data.assetFileName.empty())
        AssetGlobalData::getFileNameFromURL(data.assetURL, data.assetFileName);
      data.localAssetPath = data.operationFolder + "/" + data.assetFileName;
      // Gives the asset the downloaded file's path and the client's folder its actions unpack
      // into.
      data.asset()->setAssetRequiredPaths(data.localAssetPath, data.request().operationURL);
      PackageLog::Trace("validation parsing done done");
      break;
    case START_OVERLAPPED_EXTRACTION:
      PackageLog::Trace("asset overlapped extraction started");
      break;
    case DOWNLOAD_ASSET_BITS:
      (void)downloader.closeDownloader();
      data.updateProgressForState(state_, 100, true);
      PackageLog::Trace("Asset download state done");
      break;
    case WAIT_OVERLAPPED_EXTRACTION:
      PackageLog::Trace("asset overlapped extraction completed");
      break;
    case VALIDATE_ASSET_SIGNATURE:
      PackageLog::Trace("asset signature validation done");
      break;
    case EXECUTE_ASSET:
      data.updateProgressForState(state_, 100, true);
      PackageLog::Trace("asset execution state done");
      break;
    default:
      break;
  }
  manager_->getStateExecutor().moveToNextStateForOutput(0);
}

}  // namespace oravo::PackageDownloadManager
