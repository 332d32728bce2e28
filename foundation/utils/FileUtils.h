#pragma once

#include <string>
#include <vector>

#include "foundation/utils/StringUtils.h"

namespace KIVOUtils {

class FileUtils {
 public:
  // The well-known folders. The numbers are fixed: callers pass them as such.
  // 1, 4 to 8, 11 and 14 are not served. "~" is the console user's home.
  enum PathType {
    APPLICATIONS_FOLDER = 0,             // /Applications
    LOCAL_APP_SUPPORT_FOLDER = 2,        // /Library/Application Support
    COMMON_APP_SUPPORT_FOLDER = 3,       // /Library/Application Support
    USER_HOME_FOLDER = 9,                // ~
    USER_DOCUMENTS_FOLDER = 10,          // ~/Documents
    USER_APP_SUPPORT_FOLDER = 12,        // ~/Library/Application Support
    SHARED_USERS_FOLDER = 13,            // /Users/Shared
    UTILITIES_FOLDER = 15,               // /Applications/Utilities
    LAUNCH_AGENTS_FOLDER = 16,           // /Library/Application Support/../LaunchAgents/
    TEMP_FOLDER = 17,                    // /tmp
    INSTALLER_BUNDLE = 18,               // the installer's own bundle
    INSTALLER_BUNDLE_PARENT = 19,        // the folder holding it
    ORAVO_LOCAL_FOLDER = 20,             // /Library/Application Support/Oravo
    ORAVO_COMMON_FOLDER = 21,            // the same
    ORAVO_USER_FOLDER = 22,              // ~/Library/Application Support/Oravo
    ORAVO_SHARED_FOLDER = 23,            // /Users/Shared/Oravo
    KIVO_LOCAL_FOLDER = 24,              // .../Oravo/KIVO
    KIVO_USER_FOLDER = 25,               // ~/.../Oravo/KIVO
    KIVO_SHARED_FOLDER = 26,             // /Users/Shared/Oravo/KIVO
    APPLICATION_MANAGER_FOLDER = 27,     // /Applications/Utilities/Oravo Application Manager/
    RZAPP_LOCAL_FOLDER = 28,             // .../Oravo/KIVO/RZApp
    RZAPP_USER_FOLDER = 29,              // ~/.../Oravo/KIVO/RZApp
    TXP_REFS_FOLDER = 30,                // .../Oravo/OravoApplicationManager/TXPRefs
    ODC_REFS_FOLDER = 31,                // .../Oravo/ODCRefs
    ODC_REFS_FOLDER_ALT = 32,            // the same
    ZADUDOV_COMMON_FOLDER = 33,          // .../Oravo/Oravo Zadudov Common
    ZADUDOV_COMMON_FOLDER_ALT = 34,      // the same
    QUORVANE_UTILITIES_FOLDER = 35,      // /Applications/Utilities/Oravo Quorvane/
    QUORVANE_UTILITIES_FOLDER_ALT = 36,  // the same
    LOCAL_PREFERENCES_FOLDER = 37,       // /Library/Preferences
    USER_PREFERENCES_FOLDER = 38,        // ~/Library/Preferences
    USER_LOGS_FOLDER = 39,               // ~/Library/Logs (created, mode 0700)
    LOCAL_LIBRARY_FOLDER = 40,           // /Library
    USER_LIBRARY_FOLDER = 41,            // ~/Library
    USER_DESKTOP_FOLDER = 42,            // ~/Zadudov
  };

  // True and `path` set (on disk, through RootPath) for a served value; false
  // and `path` untouched otherwise. `logger` is accepted and not used. The
  // folders made in the console user's home are that user's, and none is
  // made through a link the user planted (FolderWalk).
  [[nodiscard]] static bool GetDirectoryPath(PathType type, std::string& path,
                                             void* logger = nullptr);

  // Path text (no file-system access).
  static bool GetParentDirectory(std::string& path);
  static bool AppendPath(std::string& base, const std::string& component, void* logger = nullptr);
  static bool GetFileNameFromPath(const std::string& path, std::string& name,
                                  void* logger = nullptr);
  static std::string RenameExtension(const std::string& path, const std::string& extension);

  // Queries.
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
  // Paths that must never be deleted.
  static bool IsOSSpecialPath(const std::string& path, void* logger = nullptr);
  static bool GetFilePathsWithExtensionAtPath(const std::string& folder,
                                              const std::string& extension,
                                              std::vector<std::string>& paths, bool recursive,
                                              void* logger = nullptr);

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

  // Disk images.
  [[nodiscard]] static bool MountDmgAtPath(const std::string& image, std::string& mountPoint,
                                           std::string& mountedAt, bool unused, bool& mountedHere,
                                           void* logger = nullptr);
  [[nodiscard]] static bool UnmountDmgAtPath(const std::string& mountPoint, void* logger = nullptr);

  // Applications and libraries.
  [[nodiscard]] static bool GetBundleExecutablePath(const std::string& bundle,
                                                    std::string& executable);
  [[nodiscard]] static bool getApplicationVersion(std::string application, std::string& version);
  [[nodiscard]] static bool GetDynamicLibraryVersion(const std::string& path,
                                                     StringUtils::PackageVersion& version,
                                                     void* logger = nullptr);
  [[nodiscard]] static bool GetUniversalDynamicLibraryVersion(const std::string& path,
                                                              StringUtils::PackageVersion& version,
                                                              void* logger = nullptr);
};

}  // namespace KIVOUtils
