#include "foundation/utils/RootPath.h"

#include <cstdlib>

namespace KIVOUtils {

std::string RootPath::Root() {
  const char* value = std::getenv("QUORVANE_ROOT");
  std::string root = value != nullptr ? value : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::string RootPath::Map(const std::string& macPath) {
  if (macPath.empty() || macPath.front() != '/') return macPath;
  // One "/" between the root and the path, however many the path starts with.
  const size_t start = macPath.find_first_not_of('/');
  if (start == std::string::npos) return Root() + "/";
  return Root() + "/" + macPath.substr(start);
}

}  // namespace KIVOUtils
