/*
 * Downloads the installer's assets through the package download manager: one call fetches the
 * applications description from a package service URL built from the facts, and the other fetches
 * a full package into a folder. Both fill a PDMInputStruct with this object as intercept,
 * initialize and start an AssetDownloadHandle, then poll its progress and error every 100 ms until
 * the status shows an end. Failures go to `report_` as workflow codes mapped from the manager's
 * error types. The description fetch has a deadline; the package fetch waits without one and
 * empties its folder on failure.
 */
#include "installer/workflow/AssetDownloader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/LoggerBridge.h"
#include "packages/AssetDownloadHandle.h"

using namespace oravo::PackageDownloadManager;

namespace {

constexpr char kComponent[] = "AssetDownloader";
constexpr char kApplicationsXml[] = "applications.xml";
constexpr auto kPoll = std::chrono::milliseconds(100);
// A fetch that could not be set up or started.
constexpr uint32_t kSetUpFailure = 1;
// "applications.xml" did not arrive in time: the server as good as stopped.
constexpr uint32_t kTimedOut = 207;

// Puts every log line of this file under the AssetDownloader component.
template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// Any of the three end bits ends a poll loop; a status with none of them set keeps it polling.
bool Ended(int32_t status) {
  return (status & (PDM_STATUS_RETRYABLE_ERROR | PDM_STATUS_FATAL_ERROR | PDM_STATUS_COMPLETE)) !=
         0;
}

// Everything inside `folder`, the folder itself kept.
void EmptyFolder(const std::string& folder) {
  // Errors are dropped, so a missing folder or an entry that cannot be removed throws nothing and
  // leaves the rest as it is.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace

AssetDownloader::AssetDownloader(Facts facts, Report report,
                                 std::chrono::milliseconds applicationsXmlBound)
    : facts_(std::move(facts)),
      report_(std::move(report)),
      applicationsXmlBound_(applicationsXmlBound) {}

// A type missing from the table gives 201; PDM_ERROR_SERVER_UNRESPONSIVE gives 207, the same code
// kTimedOut uses.
uint32_t AssetDownloader::WorkflowErrorFor(int32_t pdmErrorType) {
  static const std::map<int32_t, uint32_t> kCodes = {
      {PDM_ERROR_NONE, 0},
      {PDM_ERROR_INVALID_DATA, 214},
      {PDM_ERROR_INVALID_URL, 213},
      {PDM_ERROR_PROXY_AUTHENTICATION_REQUIRED, 212},
      {PDM_ERROR_INVALID_CONFIGURATION, 211},
      {PDM_ERROR_BYTE_RANGE_NOT_SUPPORTED, 210},
      {PDM_ERROR_WRITE_PERMISSION, 209},
      {PDM_ERROR_OUTPUT_DISK_FULL, 208},
      {PDM_ERROR_SERVER_UNRESPONSIVE, 207},
      {PDM_ERROR_NETWORK_UNAVAILABLE, 206},
      {PDM_ERROR_DOWNLOAD_FILE_INVALID, 205},
      {PDM_ERROR_FILE_SYSTEM, 204},
      {PDM_ERROR_SIGNATURE_INVALID, 203},
      {PDM_ERROR_ACTION_FAILED, 46},
  };
  const auto found = kCodes.find(pdmErrorType);
  return found == kCodes.end() ? 201 : found->second;
}

// The multimap sorts by key, so for a base URL U and OS version 10.15 the result reads
// U?name=…&name=…&osVersion=10.15&platform=osx10. With a self-update version, version takes the
// place of osVersion and sorts last. The first parameter follows '?', each later one '&'.
std::string AssetDownloader::getPackageServiceURL() const {
  // In key order; the values of one key in the order they were added.
  std::multimap<std::string, std::string> parameters = {
      {"name", "Quorvane"}, {"name", "QVLBS"}, {"platform", "osx10"}};
  if (facts_.selfUpdateVersion.empty())
    parameters.emplace("osVersion", facts_.osVersion);
  else
    parameters.emplace("version", facts_.selfUpdateVersion);
  std::string url = facts_.packageServiceUrl;
  char separator = '?';
  for (const auto& [key, value] : parameters) {
    url += separator + key + "=" + value;
    separator = '&';
  }
  Log(kivo::INFO, "The resolved URL for package service is %s", url.c_str());
  return url;
}

void AssetDownloader::reportFailure(int32_t errorType, bool retryable) {
  report_.failed(WorkflowErrorFor(errorType), retryable);
}

bool AssetDownloader::downloadApplicationsXml(std::string& path) {
  LoggerBridge::GetInstance()->setLoggerInfo(facts_.logger);
  PDMInputStruct input;
  input.initiatorURL = getPackageServiceURL();
  input.operationURL = facts_.tempExtractionPath;
  input.targetFileName = kApplicationsXml;
  // Built from the same folder and name given to the handle, so it names where the file lands; it
  // is set even when the fetch fails.
  path = input.operationURL + "/" + kApplicationsXml;
  input.operationType = PDM_OPERATION_SINGLE_FILE;
  input.validateSignature = false;
  // This object receives the download manager's callbacks through execute.
  input.intercept = this;
  input.prefs.singleStream = true;
  // Proxy credentials are passed only when a user name is set.
  if (!facts_.proxyUser.empty()) {
    input.prefs.proxyUser = facts_.proxyUser;
    input.prefs.proxyPassword = facts_.proxyPassword;
  }
  AssetDownloadHandle handle;
  // A workflow that never started never ends: its failure is reported here.
  if (handle.initialize(input) != 0) {
    Log(kivo::ERROR, "%s", "Failed to initialize the applications description downloader");
    // Set-up failures report code 1 as not retryable, with a text key naming the step that failed.
    report_.failed(kSetUpFailure, false);
    report_.errorText("ApplicationsXmlDownloadInitFailure");
    return false;
  }
  // Only once the handle took the folder: an empty one would make the path
  // "/applications.xml".
  (void)KIVOUtils::FileUtils::DeleteFileAtPath(path);
  if (handle.startWorkflow() != 0) {
    Log(kivo::ERROR, "%s", "Failed to start the applications description download");
    report_.failed(kSetUpFailure, false);
    report_.errorText("ApplicationsXmlDownloadFailure");
    return false;
  }
  // The deadline is counted from the start of the workflow, so set-up time does not count against
  // the bound.
  const auto deadline = std::chrono::steady_clock::now() + applicationsXmlBound_;
  PDMProgressStruct progress;
  PDMErrorStruct error;
  // Sleeps before the first look, so even a finished fetch costs one poll. The deadline is checked
  // before the end status, so a fetch that ends at the deadline still counts as timed out.
  do {
    std::this_thread::sleep_for(kPoll);
    (void)handle.getCurrentProgress(progress);
    (void)handle.getCurrentError(error);
    if (std::chrono::steady_clock::now() >= deadline) {
      Log(kivo::ERROR, "%s", "The applications description did not arrive in time");
      // A timeout is reported as retryable code 207 with no error text.
      report_.failed(kTimedOut, true);
      return false;
    }
  } while (!Ended(progress.status));
  (void)handle.getCurrentError(error);
  // Only the error type decides: an end with PDM_ERROR_NONE succeeds even when the status was not
  // PDM_STATUS_COMPLETE.
  if (error.errorType == PDM_ERROR_NONE) return true;
  reportFailure(error.errorType, error.isRetryable);
  return false;
}

bool AssetDownloader::downloadKPMPackage(const std::string& manifestURL,
                                         const std::string& destinationFolder) {
  LoggerBridge::GetInstance()->setLoggerInfo(facts_.logger);
  PDMInputStruct input;
  input.operationType = PDM_OPERATION_FULL_PACKAGE;
  input.initiatorURL = manifestURL;
  input.operationURL = destinationFolder;
  input.validateSignature = false;
  input.intercept = this;
  if (!facts_.proxyUser.empty()) {
    input.prefs.proxyUser = facts_.proxyUser;
    input.prefs.proxyPassword = facts_.proxyPassword;
  }
  // Declared outside the block so the last error read survives the handle's destruction.
  PDMErrorStruct error;
  {
    AssetDownloadHandle handle;
    if (handle.initialize(input) != 0) {
      Log(kivo::ERROR, "%s", "Failed to initialize QVLBS asset downloader");
      report_.failed(kSetUpFailure, false);
      report_.errorText("QVLBSDownloadInitFailure");
      return false;
    }
    if (handle.startWorkflow() != 0) {
      Log(kivo::ERROR, "%s", "Failed to start QVLBS asset download");
      report_.failed(kSetUpFailure, false);
      report_.errorText("QVLBSDownloadFailure");
      return false;
    }
    PDMProgressStruct progress;
    // No deadline here: the loop leaves only on one of the three end statuses, so a download that
    // never ends keeps polling.
    while (true) {
      std::this_thread::sleep_for(kPoll);
      (void)handle.getCurrentProgress(progress);
      (void)handle.getCurrentError(error);
      if (progress.status == PDM_STATUS_RETRYABLE_ERROR) {
        Log(kivo::ERROR, "PDM paused with error in downloading KPM with error %d", error.errorType);
        break;
      }
      if (progress.status == PDM_STATUS_FATAL_ERROR) {
        Log(kivo::ERROR, "PDM stopped with fatal error in downloading KPM with error %d",
            error.errorType);
        break;
      }
      if (progress.status == PDM_STATUS_COMPLETE) {
        Log(kivo::INFO, "PDM completed with error in downloading KPM with error %d",
            error.errorType);
        break;
      }
    }
  }  // the handle goes first: its downloads are stopped and its folder removed
  // As with the description, only the error type decides the result.
  if (error.errorType == PDM_ERROR_NONE) return true;
  // A package that failed half way is not left for the loader to find.
  EmptyFolder(destinationFolder);
  reportFailure(error.errorType, error.isRetryable);
  return false;
}

// Prints only progress callbacks whose data is at least a PDMProgressStruct and ignores the rest;
// every call returns 0. The flush makes each percentage appear on standard output at once.
int AssetDownloader::execute(const PDMInterceptType& type, const void* data, unsigned size) {
  if (type != PDM_INTERCEPT_PROGRESS || data == nullptr || size < sizeof(PDMProgressStruct))
    return 0;
  std::printf("Progress of PDM is %d\n", static_cast<const PDMProgressStruct*>(data)->percentage);
  std::fflush(stdout);
  return 0;
}
