#include "foundation/utils/SpecialPaths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileQueries.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/SwitchToLoginUser.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

constexpr char kComponent[] = "FileUtils";

constexpr const char* kSystemPaths[] = {
    "/Applications", "/Library", "/Library/Application Support", "/System", "/Users", "/usr",
    "/var", "/bin", "/sbin", "/etc", "/private", "/usr/local",
    // As vital here as the system folders: the shared temporary folder, the
    // volumes folder, and "/", which maps to the root folder.
    "/tmp", "/Volumes", "/"};

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The texts `path` is compared as: absolute and lexically normalised, and
// with the symbolic links of its existing part resolved as well.
std::vector<std::string> Forms(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  std::vector<std::string> forms = {WithoutTrailingSlash(absolute.lexically_normal().string())};
  const std::string resolved = WithoutTrailingSlash(fs::weakly_canonical(absolute, error).string());
  if (!error && resolved != forms.front()) forms.push_back(resolved);
  return forms;
}

bool SameAny(const std::vector<std::string>& forms, const std::string& other) {
  for (const std::string& mine : forms)
    for (const std::string& theirs : Forms(other))
      if (mine == theirs) return true;
  return false;
}

// `macPath` as written and as mapped below the root: under a test root
// "<root>/Applications" is the installer's "/Applications".
bool SameAnyMapped(const std::vector<std::string>& forms, const std::string& macPath) {
  return SameAny(forms, macPath) || SameAny(forms, RootPath::Map(macPath));
}

bool IsAnyVolumeRoot(const std::vector<std::string>& forms, void* logger) {
  for (const std::string& form : forms)
    if (FileQueries::IsVolumeRoot(form, logger)) return true;
  return false;
}

std::string ConsoleHome() {
  SwitchToLoginUser asConsoleUser;
  return RootPath::Map("/Users/" + ConsoleUser::Name());
}

}  // namespace

bool SpecialPaths::IsOSSpecialPath(const std::string& path, void* logger) {
  if (path.empty()) return false;
  const std::vector<std::string> forms = Forms(path);
  if (IsAnyVolumeRoot(forms, logger)) {
    UtilityLog(logger, kivo::WARN, kComponent, "Path %s is a special path: Volume Root",
               path.c_str());
    return true;
  }
  for (const char* systemPath : kSystemPaths) {
    if (SameAnyMapped(forms, systemPath)) {
      UtilityLog(logger, kivo::WARN, kComponent, "Path %s is a special path: System path",
                 path.c_str());
      return true;
    }
  }
  if (SameAny(forms, ConsoleHome())) {
    UtilityLog(logger, kivo::WARN, kComponent, "Path %s is a special path: User home folder",
               path.c_str());
    return true;
  }
  return false;
}

}  // namespace KIVOUtils
