// The library's C interface (app/KPMFunctions.h): input checks, library
// references and texts handed out; the installation itself is
// DesktopAppInstaller's.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "foundation/utils/XMLParser.h"
#include "installer/KPMFunctions.h"
#include "peers/install-library/CoreLibraryInstaller.h"
#include "peers/install-library/DesktopAppInstaller.h"
#include "peers/install-library/InstalledPackages.h"

namespace {

using kpm::DesktopAppInstaller;

struct LibraryRef {
  std::string installFolder;
};

std::mutex g_mutex;
std::set<LibraryRef*> g_references;  // guarded by g_mutex
std::string g_lastStatus;            // guarded by g_mutex; "" before any run
std::atomic<bool> g_running{false};  // one installation at a time

constexpr char kFileScheme[] = "file://";
// Where a local package copy keeps the desktop app's package.
constexpr char kLocalCopyPackage[] = "packages/OQVX";

// A copy for the caller to free with kpm_freeString; null when out of memory.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool IsLocalCopy(uint32_t sourceMode) { return sourceMode == 1 || sourceMode == 5; }

bool IsValidInput(const KPMInstallInput* input) {
  if (input == nullptr || input->statusCallback == nullptr || input->applicationsXml == nullptr) {
    return false;
  }
  return input->sourceMode == 0 || IsLocalCopy(input->sourceMode);
}

// The local package copy this library was loaded from: it lies in the copy's
// "resources" folder. Empty when the library's own path cannot be had.
std::string OwnLocalCopy() {
  const std::string own = kpm::CoreLibraryInstaller::OwnPath();
  if (own.empty()) return "";
  return std::filesystem::path(own).parent_path().parent_path().string();
}

// The package is the folder of the manifest that the application's
// "manifestUrl" names, a "file://" URL or an absolute path. Other URLs give
// an empty folder (nothing to install from); bad XML answers false.
bool PackageFolderFromApplication(const char* applicationXml, std::string& folder) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(applicationXml) || !parser.nodeExistsXQuery("/application")) {
    return false;
  }
  std::string url;
  if (!parser.stringValueForXQuery("/application/manifestUrl", url)) return true;
  if (url.rfind(kFileScheme, 0) == 0) url.erase(0, sizeof kFileScheme - 1);
  if (!url.empty() && url[0] == '/') folder = std::filesystem::path(url).parent_path().string();
  return true;
}

// "<data><sourcePath>" names a local package copy, which holds the package.
bool PackageFolderFromData(const char* dataXml, std::string& folder) {
  KIVOUtils::XMLParser parser;
  std::string copy;
  if (!parser.initWithXMLString(dataXml) ||
      !parser.stringValueForXQuery("/data/sourcePath", copy) || copy.empty())
    return false;
  folder = copy + "/" + kLocalCopyPackage;
  return true;
}

int StartWorkflow(const KPMInstallInput* input, const char* dataXml, bool withData,
                  void** outValue) {
  if (outValue != nullptr) *outValue = nullptr;
  if (!IsValidInput(input) || (withData && dataXml == nullptr)) return kpm::kErrorInvalidInput;
  std::string folder;
  // A local copy's run may come without an application text: the package
  // then lies in the copy.
  const bool withoutApplication = *input->applicationsXml == '\0' && IsLocalCopy(input->sourceMode);
  if (withoutApplication) {
    const std::string copy = OwnLocalCopy();
    if (!copy.empty()) folder = copy + "/" + kLocalCopyPackage;
  } else if (!PackageFolderFromApplication(input->applicationsXml, folder)) {
    return kpm::kErrorInvalidInput;
  }
  if (withData && !PackageFolderFromData(dataXml, folder)) return kpm::kErrorInvalidInput;
  if (g_running.exchange(true)) return kpm::kErrorBusy;
  DesktopAppInstaller installer(*input, folder);
  const int result = installer.Run();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastStatus = installer.statusText();
  }
  g_running = false;
  return result;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int kpm_createLibraryRef(void** libraryRef,
                                                                const char* installFolder) {
  if (libraryRef == nullptr || installFolder == nullptr || *installFolder == '\0') {
    return kpm::kErrorInvalidInput;
  }
  auto* reference = new (std::nothrow) LibraryRef{installFolder};
  if (reference == nullptr) return kpm::kErrorInvalidInput;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_references.insert(reference);
  *libraryRef = reference;
  return 0;
}

__attribute__((visibility("default"))) int kpm_freeLibraryRef(void** libraryRef) {
  if (libraryRef == nullptr) return kpm::kErrorInvalidInput;
  auto* reference = static_cast<LibraryRef*>(*libraryRef);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_references.erase(reference) == 0) return kpm::kErrorInvalidInput;
  delete reference;
  *libraryRef = nullptr;
  return 0;
}

__attribute__((visibility("default"))) int kpm_getInstalledPackagesInfo(void* libraryRef,
                                                                        char** packagesInfoXml) {
  if (packagesInfoXml == nullptr) return kpm::kErrorInvalidInput;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_references.find(static_cast<LibraryRef*>(libraryRef));
    if (found == g_references.end()) return kpm::kErrorInvalidInput;
    folder = (*found)->installFolder;
  }
  std::string xml;
  std::string error;
  if (!kpm::InstalledPackages(folder).ToXml(xml, error)) return kpm::kErrorRecordFailed;
  *packagesInfoXml = CopyText(xml);
  return *packagesInfoXml != nullptr ? 0 : kpm::kErrorRecordFailed;
}

__attribute__((visibility("default"))) void kpm_freeString(char** text) {
  if (text == nullptr) return;
  std::free(*text);
  *text = nullptr;
}

__attribute__((visibility("default"))) int kpm_startWorkflow(const KPMInstallInput* input,
                                                             void** outValue) {
  return StartWorkflow(input, nullptr, false, outValue);
}

__attribute__((visibility("default"))) int kpm_startWorkflowWithData(const KPMInstallInput* input,
                                                                     const char* dataXml,
                                                                     void** outValue) {
  return StartWorkflow(input, dataXml, true, outValue);
}

__attribute__((visibility("default"))) int kpm_getInstallStatus(char** statusText) {
  if (statusText == nullptr) return kpm::kErrorInvalidInput;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_lastStatus.empty()) *statusText = CopyText(g_lastStatus);
  return 0;
}
}
