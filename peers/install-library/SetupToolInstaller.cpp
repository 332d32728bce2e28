#include "peers/install-library/SetupToolInstaller.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/RootPath.h"

namespace kpm {

namespace {

// Far above the tool's size; a larger file is not the tool.
constexpr size_t kReadLimit = 64u << 20;
constexpr char kSignatureSuffix[] = ".sig";

bool ReadPackageFile(const std::string& path, std::string& bytes, std::string& error) {
  return KIVOUtils::ReadFileContent(path, kReadLimit, bytes, error, KIVOUtils::FinalLink::kRefuse);
}

}  // namespace

bool SetupToolInstaller::Install(const std::string& packageFolder, std::string& error) {
  const std::string source = packageFolder + "/" + kPackagePath;
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0 && errno == ENOENT) return true;
  // Both are read before anything is written: a tool without its signature
  // is never put in place.
  std::string tool, signature;
  if (!ReadPackageFile(source, tool, error) ||
      !ReadPackageFile(source + kSignatureSuffix, signature, error))
    return false;
  const std::string folder = KIVOUtils::RootPath::Map(kInstalledFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "Failed to create " + folder + ": " + ec.message();
    return false;
  }
  const std::string installed = folder + "/Setup";
  return KIVOUtils::WriteFileAtomically(installed + kSignatureSuffix, signature, error, 0644) &&
         KIVOUtils::WriteFileAtomically(installed, tool, error, 0755);
}

}  // namespace kpm
