#pragma once

#include <string>
#include <vector>

namespace KIVOUtils {

// Creating, reading, writing, deleting, renaming and copying files and
// folders. Files are written and copied under a temporary name and renamed
// into place: nothing is left half-written under its final name.
class FileOperations {
 public:
  // Creating, reading and writing.
  static bool CreateDirectoryAtPath(const std::string& path, bool shouldSetPermission,
                                    void* logger = nullptr);
  static bool CreateDirectoryAtPathEx(const std::string& path, void* logger,
                                      bool shouldSetPermission);
  // Writes the whole file atomically (temporary file, then rename).
  [[nodiscard]] static bool CreateFileWithContentAtPath(const std::string& path,
                                                        const std::string& content,
                                                        void* logger = nullptr,
                                                        bool skipLinkCheck = false);
  [[nodiscard]] static bool LoadContentOfFileAtPath(const std::string& path, std::string& content,
                                                    void* logger = nullptr);

  // Deleting, renaming, copying.
  static bool DeleteFileAtPath(const std::string& path, bool unused = false,
                               void* logger = nullptr);
  static bool DeleteDirectoryAtPath(const std::string& path, bool recursive, bool unused,
                                    void* logger, bool logSuccess);
  static bool DeleteDirectoryAtPath(const std::string& path, std::vector<std::string>& unusedList,
                                    bool recursive, bool unused, void* logger, bool logSuccess);
  static bool RenamePathToPath(const std::string& from, const std::string& to, bool unused = false,
                               void* logger = nullptr);
  static bool CopyFileFromSourceToDestination(const std::string& source,
                                              const std::string& destination, bool overwrite,
                                              bool unused1 = false, bool unused2 = false,
                                              void* logger = nullptr);
  [[nodiscard]] static bool UtilCopySourceFolderToDestinationFolder(std::string& source,
                                                                    std::string& destination,
                                                                    bool keepExisting);
};

}  // namespace KIVOUtils
