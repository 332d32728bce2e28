#pragma once

#include <string>

namespace KIVOUtils {

// The system's own folders, which the installer must never delete.
class SpecialPaths {
 public:
  // Paths that must never be deleted.
  static bool IsOSSpecialPath(const std::string& path, void* logger = nullptr);
};

}  // namespace KIVOUtils
