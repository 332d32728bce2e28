#include "peers/install-library/SuiteToolsInstaller.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/RootPath.h"

namespace kpm {

namespace {

// Where each tool lies in the package and below the desktop-common folder.
struct Tool {
  const char* path;
  mode_t mode;
};
constexpr Tool kTools[] = {
    {"DAZed/Setup", 0755},
    {"Core/Core.dylib", 0644},
    {"OVD/Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service", 0755},
};

// Far above a tool's size; a larger file is not the tool.
constexpr size_t kReadLimit = 64u << 20;
constexpr char kSignatureSuffix[] = ".sig";

bool ReadPackageFile(const std::string& path, std::string& bytes, std::string& error) {
  return KIVOUtils::ReadFileContent(path, kReadLimit, bytes, error, KIVOUtils::FinalLink::kRefuse);
}

bool InstallTool(const std::string& packageFolder, const Tool& tool, std::string& error) {
  const std::string source = packageFolder + "/" + tool.path;
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0 && errno == ENOENT) return true;
  // Both are read before anything is written: a tool without its signature
  // is never put in place.
  std::string bytes, signature;
  if (!ReadPackageFile(source, bytes, error) ||
      !ReadPackageFile(source + kSignatureSuffix, signature, error))
    return false;
  const std::string installed =
      KIVOUtils::RootPath::Map(std::string(SuiteToolsInstaller::kCommonFolder) + "/" + tool.path);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(installed).parent_path(), ec);
  if (ec) {
    error = "Failed to create the folder of " + installed + ": " + ec.message();
    return false;
  }
  return KIVOUtils::WriteFileAtomically(installed + kSignatureSuffix, signature, error, 0644) &&
         KIVOUtils::WriteFileAtomically(installed, bytes, error, tool.mode);
}

}  // namespace

bool SuiteToolsInstaller::Install(const std::string& packageFolder, std::string& error) {
  for (const Tool& tool : kTools)
    if (!InstallTool(packageFolder, tool, error)) return false;
  return true;
}

}  // namespace kpm
