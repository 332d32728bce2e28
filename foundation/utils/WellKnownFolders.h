#pragma once

#include <string>

namespace KIVOUtils {

// The well-known folders by their fixed numbers, each mapped below the root
// folder (RootPath); those in the console user's home are made as that user.
class WellKnownFolders {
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
};

}  // namespace KIVOUtils
