/*
 * Lets the user pick an install folder and then tests it with InstallFolderCheck, which also
 * supplies the error number.
 */
#include "installer/InstallLocationChoice.h"

#include "app/workflow/InstallFolderCheck.h"
#include "ui/FolderChooser.h"

bool InstallLocationChoice::BrowseForInstallPath(std::string& path, std::string& errorNumber,
                                                 const std::string& title, FolderChooser& chooser) {
  errorNumber = "0";
  std::string chosen;
  // A cancel or an empty choice passes with error "0" and leaves the old path in place.
  if (!chooser.chooseFolder(path, title, chosen) || chosen.empty()) return true;
  path = chosen;
  return InstallFolderCheck::IsInstallableFile(path, errorNumber);
}
