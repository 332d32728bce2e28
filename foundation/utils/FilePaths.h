#pragma once

#include <string>

namespace KIVOUtils {

// Path text: parents, components, names and extensions. No file-system
// access.
class FilePaths {
 public:
  static bool GetParentDirectory(std::string& path);
  static bool AppendPath(std::string& base, const std::string& component, void* logger = nullptr);
  static bool GetFileNameFromPath(const std::string& path, std::string& name,
                                  void* logger = nullptr);
  static std::string RenameExtension(const std::string& path, const std::string& extension);
};

}  // namespace KIVOUtils
