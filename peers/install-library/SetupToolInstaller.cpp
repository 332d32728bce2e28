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

}  // namespace

bool SetupToolInstaller::Install(const std::string& packageFolder, std::string& error) {
  const std::string source = packageFolder + "/" + kPackagePath;
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0 && errno == ENOENT) return true;
  std::string tool;
  if (!KIVOUtils::ReadFileContent(source, kReadLimit, tool, error, KIVOUtils::FinalLink::kRefuse))
    return false;
  const std::string folder = KIVOUtils::RootPath::Map(kInstalledFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "Failed to create " + folder + ": " + ec.message();
    return false;
  }
  return KIVOUtils::WriteFileAtomically(folder + "/Setup", tool, error, 0755);
}

}  // namespace kpm
