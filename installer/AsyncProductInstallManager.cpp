/*
 * Tracks the progress of products the Apps panel installs on its own and installs the products
 * listed in a local products folder with the desktop-common setup tool. A status message registers
 * contributor codes and splits the product bar between them and the main product by size; later
 * deployment events raise each contributor's percent, and the mean of all contributors moves the
 * overall value, which is mapped onto the bar and only rises. Separately, ParseProductsXml fills
 * the driver path list, which InstallAsyncProducts then walks, launching the setup tool once per
 * entry after it verifies as the maker's. All reporting goes through the injected neighbours
 * object.
 */
#include "installer/AsyncProductInstallManager.h"

#include <utility>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kComponent[] = "AsyncProductInstallManager";
constexpr int32_t kSourceESD = 1;
// Below the desktop-common folder.
constexpr char kSetupTool[] = "DAZed/Setup";
// Exit status left in place when the setup tool is never launched; the failure log casts it to
// int, which the tests read back as -1.
constexpr unsigned long kNotRun = static_cast<unsigned long>(-1);

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  // The empty third argument is passed unchanged to every log line of this component.
  LogComponent(level, kComponent, "", format, args...);
}

using KIVOUtils::FileUtils;
using KIVOUtils::XMLParser;

}  // namespace

AsyncProductInstallManager::AsyncProductInstallManager(
    std::unique_ptr<AsyncProductInstallNeighbours> neighbours)
    : neighbours_(std::move(neighbours)) {}

AsyncProductInstallManager::~AsyncProductInstallManager() = default;

void AsyncProductInstallManager::setProductsFolder(const std::string& folder) {
  productsFolder_ = folder;
}

const std::string& AsyncProductInstallManager::getProductsFolder() const { return productsFolder_; }

// Registers contributors and sets weight_, the share of the bar they take above kBarStart. An
// input that does not parse returns before anything is reported, so weight_ keeps its earlier
// value.
void AsyncProductInstallManager::OnAutoInstallAppsStatus(const std::string& data) {
  Log(kivo::INFO, "Received auto install apps status with data : %s", data.c_str());
  XMLParser status;
  if (!status.initWithXMLString(data)) return;
  int count = 0;
  void* list = status.getNodeListForXQuery("//AutoInstalls/AutoInstall", &count);
  for (int i = 0; list != nullptr && i < count; ++i) {
    const auto children = status.getMapFromNode(status.getNodeAtIndexFromNodeList(list, i));
    const auto sapCode = children.find("sapcode");
    const std::string code = sapCode != children.end() ? sapCode->second : "";
    // operator[] adds a new code at 0 and also resets a code that an earlier status already
    // registered; a code listed twice stays one entry.
    componentProgress_[code] = 0;
    Log(kivo::INFO, "Adding %s as progress contributor", code.c_str());
  }
  const int64_t contributors = static_cast<int64_t>(componentProgress_.size());
  const int64_t productSize = neighbours_->productSize();
  // Each contributor counts as 50 MiB. Two contributors beside a 100 MiB product: 104857600 /
  // 209715200 of 90 gives weight 45 and base 55. With no product size, any contributor count gives
  // weight 90 and base 100.
  if (contributors != 0 || productSize != 0) {
    const int64_t contributorsSize = contributors * kContributorSize;
    weight_ = kMaxWeight * static_cast<float>(contributorsSize) /
              static_cast<float>(contributorsSize + productSize);
    neighbours_->setProgressBase(weight_ + kBarStart);
    return;
  }
  // Neither contributors nor a product size: the bar is declared full, and
  // UpdateOverallProgress(100) reports 100 and, in the hub app, moves to launch.
  neighbours_->setProgressBase(100.0f);
  weight_ = kMaxWeight;
  UpdateOverallProgress(100.0f);
}

void AsyncProductInstallManager::OnProductDeploymentEvent(const std::string& data) {
  Log(kivo::INFO, "Received product deployment event with data : %s", data.c_str());
  XMLParser event;
  if (!event.initWithXMLString(data)) return;
  std::string code, type;
  (void)event.stringValueForXQuery("//message/productCode", code);
  (void)event.stringValueForXQuery("//message/eventType", type);
  // Events of codes no status registered are dropped before any other field is read.
  if (!IsContributor(code)) return;
  // Reads the progress element only for the event types that use it; a missing or non-numeric
  // value goes to NativeStringToInt as it is.
  const auto progressOf = [&event]() {
    std::string text;
    (void)event.stringValueForXQuery("//message/progress", text);
    return StringUtils::NativeStringToInt(text);
  };
  if (type == "Install-Start") {
    Log(kivo::INFO, "%sed for product %s", type.c_str(), code.c_str());
    // A start reports 0, which never passes the stored value, so it changes nothing but keeps the
    // type known.
    UpdateComponentProgress(code, 0);
  } else if (type == "Install") {
    Log(kivo::INFO, "%s finished for product %s", type.c_str(), code.c_str());
    UpdateComponentProgress(code, 100);
  } else if (type == "Install-Progress") {
    const int progress = progressOf();
    Log(kivo::INFO, "%s for product %s is %d", type.c_str(), code.c_str(), progress);
    UpdateComponentProgress(code, progress);
  } else if (type == "Install-Error") {
    // The failing product is recorded as code_version before its progress is applied and the error
    // is shown as resumable.
    neighbours_->clearSiblingProduct();
    std::string version, errorCode;
    (void)event.stringValueForXQuery("//message/productVersion", version);
    neighbours_->setFailedProduct(code + "_" + version);
    (void)event.stringValueForXQuery("//message/errorCode", errorCode);
    const int progress = progressOf();
    Log(kivo::INFO, "%s occured for product %s with error code %s and progress %d", type.c_str(),
        code.c_str(), errorCode.c_str(), progress);
    UpdateComponentProgress(code, progress);
    neighbours_->showProductInstallError(
        static_cast<uint32_t>(StringUtils::NativeStringToInt(errorCode)), true);
  } else if (type == "Install-Cancel") {
    std::string errorCode;
    (void)event.stringValueForXQuery("//message/errorCode", errorCode);
    Log(kivo::INFO, "%sed for product %s with error code %s and progress %d", type.c_str(),
        code.c_str(), errorCode.c_str(), progressOf());
    // A cancel is counted as the component being finished, so the mean can still reach 100.
    UpdateComponentProgress(code, 100);
  }
}

bool AsyncProductInstallManager::IsContributor(const std::string& productCode) const {
  return componentProgress_.count(productCode) != 0;
}

void AsyncProductInstallManager::UpdateComponentProgress(const std::string& productCode,
                                                         int progress) {
  const auto component = componentProgress_.find(productCode);
  // Unknown codes and values not above the stored one are ignored, so a component's percent only
  // rises.
  if (component == componentProgress_.end() || progress <= component->second) return;
  component->second = progress;
  // The mean of all components, taken afresh: after a later status reset
  // the components, adding the step to the overall value instead would
  // count the reset components' progress twice and pass 100.
  int64_t sum = 0;
  for (const auto& entry : componentProgress_) sum += entry.second;
  // Example: AAA at 50 and BBB at 0 give a mean of 25.
  UpdateOverallProgress(static_cast<float>(sum) / static_cast<float>(componentProgress_.size()));
  Log(kivo::INFO, "Progress of component %s is %d", productCode.c_str(), progress);
}

void AsyncProductInstallManager::UpdateOverallProgress(float progress) {
  // The overall value only rises. It is mapped onto the bar as progress/100*weight + kBarStart: 25
  // with weight 90 reports 32.5.
  if (progress > overallProgress_) {
    overallProgress_ = progress;
    Log(kivo::INFO, "Overall managed component progress is %f", static_cast<double>(progress));
    neighbours_->setRealProgressStarted();
    neighbours_->reportProgress(static_cast<float>(static_cast<double>(overallProgress_) / 100.0 *
                                                       static_cast<double>(weight_) +
                                                   static_cast<double>(kBarStart)));
  }
  // Checked even when the value did not rise, so every later call after reaching 100 in the hub
  // app asks to move to launch again.
  if (static_cast<int>(overallProgress_) == 100 && neighbours_->isHubApp())
    neighbours_->moveToLaunch();
}

bool AsyncProductInstallManager::IsAsyncInstallSupported() {
  // Outside the hub app the async install is always allowed.
  if (!neighbours_->isHubApp()) return true;
  StringUtils::PackageVersion version;
  (void)StringUtils::GetPackageVersionFromPackageVersionString(neighbours_->otherProcessValue(),
                                                               version);
  // The parse result is ignored; the tests show that 4.9, or an empty version string, is refused,
  // and that 5.0 is refused only for the ESD source (mode 1).
  return version.major >= 5 && neighbours_->installSourceMode() != kSourceESD;
}

int AsyncProductInstallManager::ParseProductsXml() {
  // Cleared first, so every failure path leaves the list empty and a later InstallAsyncProducts
  // installs nothing.
  driverPaths_.clear();
  std::string path = productsFolder_;
  if (productsFolder_.empty() || !FileUtils::AppendPath(path, "products.xml") ||
      !FileUtils::PathExists(path)) {
    Log(kivo::INFO, "Couldn't find any product.xml at %s", path.c_str());
    return 0;
  }
  XMLParser products;
  if (!products.initWithXMLPath(path) ||
      !products.stringValueListForXQuery("//Products/Product/DriverXmlPath", driverPaths_) ||
      driverPaths_.empty()) {
    driverPaths_.clear();
    Log(kivo::WARN, "Invalid product.xml at %s", path.c_str());
    return 0;
  }
  Log(kivo::INFO, "Successfully parsed products.xml at %s", path.c_str());
  // The count is the number of DriverXmlPath entries, which are kept relative to the products
  // folder.
  return static_cast<int>(driverPaths_.size());
}

bool AsyncProductInstallManager::InstallAsyncProducts() {
  Log(kivo::TRACE, "%s", "Start installing async products...");
  // Only the list an earlier step read: a silent run, which skips that
  // step, installs nothing further.
  bool answer = true;
  // Each product reports one point below its share before the install and its share after it:
  // three products give 32, 33, 65, 66, 99, 100.
  for (size_t i = 0; i < driverPaths_.size(); ++i) {
    const float share =
        static_cast<float>(i + 1) / static_cast<float>(driverPaths_.size()) * 100.0f;
    neighbours_->updateProductProgress(static_cast<int>(share - 1.0f));
    // A failed product does not stop the loop; it only makes the overall answer false.
    if (!InstallProduct(i)) answer = false;
    neighbours_->updateProductProgress(static_cast<int>(share));
  }
  Log(kivo::TRACE, "%s", "End installing async products...");
  return answer;
}

bool AsyncProductInstallManager::VerifySetupTool(platform::VerifiedFile& file) {
  std::string path, chain;
  // A missing tool returns false without a log line, which InstallProduct then reports with return
  // code -1.
  if (!FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, path) ||
      !FileUtils::AppendPath(path, kSetupTool) || !FileUtils::PathExists(path))
    return false;
  if (KIVOUtils::CryptUtils::GetVerifiedFileDSCANameChain(path, file, chain) ||
      !KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) {
    Log(kivo::ERROR, "The setup tool %s is not signed by the maker; it is not run", path.c_str());
    file.Reset();
    return false;
  }
  return true;
}

bool AsyncProductInstallManager::InstallProduct(size_t index) {
  std::string driver = productsFolder_;
  (void)FileUtils::AppendPath(driver, driverPaths_[index]);
  Log(kivo::TRACE, "Driver xml path for entry %d is %s", static_cast<int>(index), driver.c_str());
  if (!FileUtils::PathExists(driver)) {
    Log(kivo::WARN, "Found async product entry %s but path doesn't exist", driver.c_str());
    return false;
  }
  // Stays kNotRun unless the tool is verified and launched, which is why the failure log shows -1.
  unsigned long exitStatus = kNotRun;
  platform::VerifiedFile setupTool;
  bool started = false;
  if (VerifySetupTool(setupTool)) {
    unsigned long processId = 0;
    // Root runs the very bytes it verified, through their descriptor (a
    // sealed copy where another user could write to the tool).
    started = KIVOUtils::ProcessUtils::LaunchProcess(setupTool.DescriptorPath(),
                                                     {"--install=1", "--driverXML=" + driver},
                                                     processId, true, exitStatus, true, 0, nullptr);
  }
  // The setup tool reports its own failures; that it ran is what counts.
  if (started) {
    Log(kivo::INFO, "Successfully installed async product from %s", driver.c_str());
    // A nonzero exit is only logged as a warning; the product still counts as installed.
    if (exitStatus != 0)
      Log(kivo::WARN, "The setup tool ended with status %d for %s", static_cast<int>(exitStatus),
          driver.c_str());
    return true;
  }
  Log(kivo::ERROR,
      "Error occured while trying to install async product from %s with return code : %d and "
      "error code : %d",
      driver.c_str(), static_cast<int>(exitStatus), 0);
  // Reached when the tool was absent, unverified or could not be launched.
  return false;
}
