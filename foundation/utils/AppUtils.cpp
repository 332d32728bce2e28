#include "foundation/utils/AppUtils.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

// How many folder levels below each search folder may hold a bundle.
constexpr int kSearchDepth = 3;
constexpr char kIdentifierKey[] = "CFBundleIdentifier";

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool HasIdentifier(const fs::path& bundle, const std::string& identifier) {
  Json::Value info;
  if (!PropertyList::ParseFile((bundle / "Contents" / "Info.plist").string(), info) ||
      !info.isObject())
    return false;
  const Json::Value* found = info.find(kIdentifierKey, kIdentifierKey + sizeof kIdentifierKey - 1);
  return found != nullptr && found->isString() &&
         EqualsIgnoringAsciiCase(found->asString(), identifier);
}

// The entries of `folder` in name order; empty when it cannot be read.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  return entries;
}

// Level by level, so a shallower copy wins. Bundles are not looked into, and
// linked folders are not followed (a link to a bundle still counts).
bool FindBundle(const fs::path& top, const std::string& identifier, fs::path& bundle) {
  std::vector<fs::path> level = {top};
  for (int depth = 0; depth < kSearchDepth && !level.empty(); ++depth) {
    std::vector<fs::path> next;
    for (const auto& folder : level) {
      for (const auto& entry : SortedEntries(folder)) {
        std::error_code error;
        if (!entry.is_directory(error)) continue;
        if (entry.path().extension() == ".app") {
          if (HasIdentifier(entry.path(), identifier)) {
            bundle = entry.path();
            return true;
          }
        } else if (!entry.is_symlink(error)) {
          next.push_back(entry.path());
        }
      }
    }
    level.swap(next);
  }
  return false;
}

std::vector<fs::path> SearchFolders() {
  std::vector<fs::path> folders = {RootPath::Map("/Applications"),
                                   RootPath::Map("/Applications/Utilities")};
  std::string home;
  if (FileUtils::GetDirectoryPath(FileUtils::USER_HOME_FOLDER, home))
    folders.push_back(fs::path(home) / ".Trash");
  return folders;
}

bool IsInTrash(const std::string& path) {
  return path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos;
}

}  // namespace

bool AppUtils::getApplicationForBundle(std::string bundleIdentifier, std::string& path) {
  if (bundleIdentifier.empty()) return false;
  fs::path bundle;
  for (const auto& folder : SearchFolders()) {
    if (!FindBundle(folder, bundleIdentifier, bundle)) continue;
    // A copy in the trash is not an installed application.
    if (IsInTrash(bundle.string())) return false;
    path = bundle.string();
    return true;
  }
  return false;
}

}  // namespace KIVOUtils
