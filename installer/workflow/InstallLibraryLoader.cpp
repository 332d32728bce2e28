/*
 * Finds the install library for the run, checks its signing chain and loads it, reporting each
 * failure through the shared failure object with its own code. libraryPath picks the file. For a
 * local package source it is the copy under the installer bundle's resources. Otherwise a freshly
 * recreated QVLBS working folder gets either a copy of the installed library, when its version is
 * not below the one the applications description requires, or the downloaded package.
 * verifyAndLoad then reads the CA name chain through a verified file, checks it, loads the library
 * from that file's descriptor and resolves the four calls. The two steps always run in that order.
 */
#include "installer/workflow/InstallLibraryLoader.h"

#include <utility>
#include <vector>

#include "app/workflow/OqvApplication.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/posix/PrivateFolder.h"

using KIVOUtils::FileUtils;

namespace {

// Tag that every Log call in this file writes under.
constexpr char kComponent[] = "WorkflowManager";
constexpr char kLibraryName[] = "OravoKPM.dylib";
// The two install sources (1 and 5) whose library is used where it lies beside the installer, with
// no working folder, copy or download.
constexpr int32_t kSourceESD = 1;
constexpr int32_t kSourceOEMESD = 5;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

bool LocalPackageSource(int32_t source) { return source == kSourceESD || source == kSourceOEMESD; }

// The handle is cast to the function type with no check. What an absent name yields is whatever
// getMethodHandle returns for it.
template <typename Function>
Function Resolve(const KIVOUtils::NativeLibrary& library, const char* name) {
  return reinterpret_cast<Function>(library.getMethodHandle(name));
}

}  // namespace

InstallLibraryLoader::InstallLibraryLoader(WorkflowNeighbours& neighbours, WorkflowFailure& failure)
    : neighbours_(neighbours), failure_(failure) {}

// verifyAndLoad runs only when a path was found. Each false from libraryPath has already been
// reported, by this class or, for a download, by the neighbour.
bool InstallLibraryLoader::downloadAndLoadKPM() {
  std::string library;
  if (!libraryPath(neighbours_.runFacts(), library)) return false;
  return verifyAndLoad(library);
}

// Where the library to load lies: the local copy's in place; else a fresh
// working folder gets a copy of the installed library or the downloaded package.
bool InstallLibraryLoader::libraryPath(const WorkflowRunFacts& facts, std::string& library) {
  if (LocalPackageSource(facts.installSource)) {
    // If the bundle parent cannot be found, the path is built from an empty string rather than
    // from leftover content. The method still returns true, and the missing file then fails the
    // chain check in verifyAndLoad with code 42.
    if (!FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE_PARENT, library)) library.clear();
    FileUtils::AppendPath(library, "resources");
    FileUtils::AppendPath(library, kLibraryName);
    return true;
  }
  const std::string temporary = neighbours_.tempExtractionPath();
  std::string folder = temporary;
  FileUtils::AppendPath(folder, "QVLBS");
  // A folder left by an earlier attempt is deleted first, so its stale .kpmx markers cannot be
  // picked up by the marker search below.
  if (FileUtils::PathExists(folder))
    (void)FileUtils::DeleteDirectoryAtPath(folder, true, false, nullptr, false);
  // An empty extraction path would leave only the relative "QVLBS", so it is treated as a failure,
  // as is a folder that cannot be created.
  if (temporary.empty() || !FileUtils::CreateDirectoryAtPath(folder, false)) {
    Log(kivo::ERROR, "Failed to create the KPM working folder %s", folder.c_str());
    failure_.failWithDetail(1, false, "KPMLoadFailure");
    return false;
  }
  const OqvApplication application = neighbours_.applicationsDescription();
  StringUtils::PackageVersion required, installed;
  (void)StringUtils::GetPackageVersionFromPackageVersionString(application.installLibraryVersion,
                                                               required);
  std::string installedPath;
  // If the common folder cannot be found, installedPath stays empty and the version read below
  // fails.
  if (FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, installedPath)) {
    FileUtils::AppendPath(installedPath, "Core");
    FileUtils::AppendPath(installedPath, kLibraryName);
  }
  if (!FileUtils::GetDynamicLibraryVersion(installedPath, installed)) {
    Log(kivo::INFO, "Failed to get the KPM version from location: %s", installedPath.c_str());
    // Reset so that a failed read compares as a default-constructed version, not as partly filled
    // fields.
    installed = StringUtils::PackageVersion();
  }
  library = folder;
  FileUtils::AppendPath(library, kLibraryName);
  if (StringUtils::ComparePackageVersion(installed, required) >= 0) {
    // The signature travels with the library.
    const std::string signature = installedPath + ".sig";
    // The library copy must succeed. The signature is copied only when one exists beside the
    // installed library, and a failure of either copy is reported as code 43 without retry.
    if (!FileUtils::CopyFileFromSourceToDestination(installedPath, library, true) ||
        (FileUtils::PathExists(signature) &&
         !FileUtils::CopyFileFromSourceToDestination(signature, library + ".sig", true))) {
      Log(kivo::INFO, "failed to copy kpm library from machine to %s", library.c_str());
      failure_.onInstallFailed(43, false);
      return false;
    }
    Log(kivo::INFO, "%s", "KPM dll is latest on machine");
    return true;
  }
  // On failure the download step reports for itself, so no failure code is set here.
  if (!neighbours_.downloadKPMPackage(application.installLibraryManifestUrl, folder)) {
    Log(kivo::ERROR, "%s", "Failed in download KPM ");
    return false;
  }
  // With exactly one marker, the library beside it is loaded. With none or several, the path set
  // above, at the top of the working folder, stays in use.
  std::vector<std::string> markers;
  (void)FileUtils::GetFilePathsWithExtensionAtPath(folder, "kpmx", markers, true);
  if (markers.size() == 1) {
    library = markers.front();
    (void)FileUtils::GetParentDirectory(library);
    FileUtils::AppendPath(library, kLibraryName);
  }
  return true;
}

// The chain check, the certificate check and the load all work on the same VerifiedFile. Failures
// map to codes 42 (no chain), 72 (wrong certificate) and 1 with KPMLoadFailure (load).
bool InstallLibraryLoader::verifyAndLoad(const std::string& library) {
  // Checked and loaded through one descriptor: the file loaded is the file
  // checked. The library finds its own folder (its signature, the local
  // copy it came with), so a private copy, where another user could change
  // the file, lies in a folder with its signature.
  std::string temporary;
  (void)FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temporary);
  platform::PrivateFolder copy(temporary);
  platform::VerifiedFile file;
  std::string chain;
  // A nonzero result from this call means failure.
  if (KIVOUtils::CryptUtils::GetVerifiedFileDSCANameChain(library, copy, file, chain)) {
    Log(kivo::ERROR, "could not get the CANameChain of the library %s", library.c_str());
    failure_.onInstallFailed(42, false);
    return false;
  }
  if (!KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) {
    Log(kivo::ERROR,
        "KPM Validation Failed:Process certificate didnt match to Oravo certificate! "
        "CANameChain: %s",
        chain.c_str());
    failure_.onInstallFailed(72, false);
    return false;
  }
  Log(kivo::INFO, "%s", "KPM validation successful");
  // Read before loading, because a successful load changes it.
  const bool loadedBefore = library_.isLoaded();
  if (!library_.loadLibraryFromDescriptor(file.fd(), library)) {
    failure_.failWithDetail(1, false, "KPMLoadFailure");
    return false;
  }
  // A library loaded before stays, and so does its copy.
  if (!loadedBefore) libraryCopy_ = std::move(copy);
  // Resolved after every successful load, replacing any calls set earlier through setCalls.
  calls_.startWorkflow = Resolve<kpm_startWorkflow_t>(library_, "kpm_startWorkflow");
  calls_.startWorkflowWithData =
      Resolve<kpm_startWorkflowWithData_t>(library_, "kpm_startWorkflowWithData");
  calls_.getInstallStatus = Resolve<kpm_getInstallStatus_t>(library_, "kpm_getInstallStatus");
  calls_.freeString = Resolve<kpm_freeString_t>(library_, "kpm_freeString");
  return true;
}
