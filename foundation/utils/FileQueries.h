#pragma once

#include <string>
#include <vector>

namespace KIVOUtils {

// What lies at a path: existence, kind, size, links, the volume it is on and
// its case sensitivity, and the files of a folder by extension.
class FileQueries {
 public:
  static bool PathExists(const std::string& path, void* logger = nullptr);
  static bool PathExists(const std::string& path, bool& isDirectory, void* logger = nullptr);
  [[nodiscard]] static bool GetFileSize(const std::string& path, unsigned long long& size);
  [[nodiscard]] static bool isDriveCaseSensitive(const std::string& path, bool& caseSensitive);
  // 1: the path is a symbolic link; 2 (only with checkParents): a parent folder
  // is one; 0 otherwise.
  static int CheckFileType(const std::string& path, bool checkParents);
  static std::string GetExistentParentDirectory(std::string path);
  [[nodiscard]] static bool GetVolumePath(const std::string& path, std::string& volume);
  static bool IsVolumeRoot(const std::string& path, void* logger = nullptr);
  static bool GetFilePathsWithExtensionAtPath(const std::string& folder,
                                              const std::string& extension,
                                              std::vector<std::string>& paths, bool recursive,
                                              void* logger = nullptr);
};

}  // namespace KIVOUtils
