#include "foundation/utils/FilePaths.h"

#include <libgen.h>

#include <vector>

namespace KIVOUtils {

bool FilePaths::GetParentDirectory(std::string& path) {
  if (path.empty()) return false;
  // dirname may write into its argument: hand it a copy.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  path = dirname(buffer.data());
  return true;
}

bool FilePaths::AppendPath(std::string& base, const std::string& component, void* /*logger*/) {
  if (base.empty() || component.empty()) return false;
  const size_t start = component.find_first_not_of('/');
  if (base.back() != '/') base += '/';
  if (start != std::string::npos) base.append(component, start, std::string::npos);
  return true;
}

bool FilePaths::GetFileNameFromPath(const std::string& path, std::string& name, void* /*logger*/) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) name = path.substr(slash + 1);
  return true;
}

std::string FilePaths::RenameExtension(const std::string& path, const std::string& extension) {
  // The last "." of the whole text, even when it sits in a folder name.
  const size_t dot = path.rfind('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

}  // namespace KIVOUtils
