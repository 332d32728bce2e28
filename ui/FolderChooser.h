#pragma once

#include <string>

// Lets the user choose a folder: the windowed run's dialog, or a test's double.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // Starts in `start` when it is a folder, else in "/Applications"; `title`
  // is the dialog's title and its button's label. True and `chosen` set when
  // the user chose a folder; false when they cancelled.
  virtual bool chooseFolder(const std::string& start, const std::string& title,
                            std::string& chosen) = 0;
};
