/*
 * Installs the running library, with its detached signature, into the shared core folder below the
 * root, unless the copy already there is this very file or carries an embedded version at least as
 * new. OwnPath finds the file this code was loaded from, and Install reads that file's embedded
 * version. Install then compares it with the installed copy's and calls Replace only when an
 * update is due. Replace reads both source files whole before it creates the folder, so a missing
 * signature stops the run before anything on disk changes.
 */
#include "peers/install-library/CoreLibraryInstaller.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"

namespace kpm {

namespace {

namespace fs = std::filesystem;

// Far above the library's size; a larger file is not this library.
constexpr size_t kReadLimit = 256u << 20;
constexpr char kSignatureSuffix[] = ".sig";
constexpr char kDescriptorFolder[] = "/proc/self/fd/";

}  // namespace

std::string CoreLibraryInstaller::OwnPath() {
  Dl_info info{};
  // dladdr is given an address inside this library's own image, so it names the file that image
  // was mapped from; a zero result or a null name makes OwnPath answer "", which Install reports
  // as an error.
  if (dladdr(reinterpret_cast<void*>(&CoreLibraryInstaller::OwnPath), &info) == 0 ||
      info.dli_fname == nullptr)
    return "";
  const std::string name = info.dli_fname;
  // Loaded through the descriptor it was verified through: the file is the
  // descriptor's.
  if (name.rfind(kDescriptorFolder, 0) != 0) return name;
  std::error_code ec;
  // A descriptor path is a symbolic link to the opened file, so reading it yields that file's disk
  // path; any failed read answers "" rather than the descriptor path.
  const fs::path file = fs::read_symlink(name, ec);
  return ec ? "" : file.string();
}

bool CoreLibraryInstaller::Install(std::string& error) {
  const std::string own = OwnPath();
  StringUtils::PackageVersion ownVersion;
  if (own.empty() || !KIVOUtils::FileUtils::GetDynamicLibraryVersion(own, ownVersion)) {
    error = "Could not read the version of this library (" + own + ")";
    return false;
  }
  const std::string folder = KIVOUtils::RootPath::Map(kCoreFolder);
  const std::string installed = folder + "/" + kLibraryName;
  std::error_code ec;
  // When this library already is the installed file, nothing is rewritten; an error such as a
  // missing installed file leaves `equivalent` false and the checks go on.
  if (fs::equivalent(own, installed, ec)) return true;
  StringUtils::PackageVersion installedVersion;
  // An installed file whose version cannot be read, because it is missing or is not a library,
  // fails this test and is replaced; an equal or newer version is kept.
  if (KIVOUtils::FileUtils::GetDynamicLibraryVersion(installed, installedVersion) &&
      StringUtils::ComparePackageVersion(installedVersion, ownVersion) >= 0)
    return true;
  return Replace(own, folder, error);
}

bool CoreLibraryInstaller::Replace(const std::string& own, const std::string& folder,
                                   std::string& error) {
  // Both are read before anything is written: a library without its
  // signature is never installed.
  std::string library, signature;
  if (!KIVOUtils::ReadFileContent(own, kReadLimit, library, error) ||
      !KIVOUtils::ReadFileContent(own + kSignatureSuffix, kReadLimit, signature, error))
    return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = "Failed to create " + folder + ": " + ec.message();
    return false;
  }
  const std::string installed = folder + "/" + kLibraryName;
  // The two writes run in this order and the second is skipped once the first fails, so a failed
  // signature write never installs the library.
  return KIVOUtils::WriteFileAtomically(installed + kSignatureSuffix, signature, error, 0644) &&
         KIVOUtils::WriteFileAtomically(installed, library, error, 0755);
}

}  // namespace kpm
