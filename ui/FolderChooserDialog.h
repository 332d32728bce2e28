#pragma once

#include <string>

#include "ui/FolderChooser.h"

// The GTK folder dialog, modal, on the main thread: folders only, new
// folders allowed, packages (InstallFolderCheck::IsPackage) neither shown nor
// accepted. Only on the main thread with a display: elsewhere it answers
// false, as if cancelled.
class FolderChooserDialog : public FolderChooser {
 public:
  bool chooseFolder(const std::string& start, const std::string& title,
                    std::string& chosen) override;
};
