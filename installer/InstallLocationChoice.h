#pragma once

#include <string>

class FolderChooser;

// The install-location choice behind the page's path alert: the user picks a
// folder, which is then tested (InstallFolderCheck).
class InstallLocationChoice {
 public:
  // Lets the user choose, starting at `path` (in and out), with `title` on
  // the chooser. A cancelled choice keeps `path` and passes (error number
  // "0"); a chosen folder replaces `path` and answers the test's result with
  // its error number.
  [[nodiscard]] static bool BrowseForInstallPath(std::string& path, std::string& errorNumber,
                                                 const std::string& title, FolderChooser& chooser);
};
