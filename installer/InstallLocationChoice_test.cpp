/*
 * Checks BrowseForInstallPath with a scripted chooser over three choices: a cancel, a plain folder
 * and a folder named like a package. Each choice is checked for the result, the final path, the
 * error number, and the start folder and title the chooser was shown.
 */
#include "installer/InstallLocationChoice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/TempRoot.h"
#include "ui/FolderChooser.h"

namespace {

using testing_support::TempRoot;

// Answers what the user would have chosen; "" for a cancel.
class ChosenFolder : public FolderChooser {
 public:
  explicit ChosenFolder(std::string folder) : folder_(std::move(folder)) {}
  bool chooseFolder(const std::string& start, const std::string& title,
                    std::string& chosen) override {
    startedAt = start;
    shownTitle = title;
    // An empty folder stands for a cancel: the chooser answers false and leaves `chosen`
    // untouched.
    if (folder_.empty()) return false;
    chosen = folder_;
    return true;
  }
  std::string startedAt, shownTitle;

 private:
  std::string folder_;
};

TEST(InstallLocationChoice, TheChosenFolderIsTestedAndACancelKeepsTheLocation) {
  TempRoot root;
  std::filesystem::create_directories(root.Under("Applications/Good"));
  // A folder ending in ".app" is the case the test expects IsInstallableFile to refuse with error
  // "7".
  std::filesystem::create_directories(root.Under("Applications/Tool.app"));
  struct Case {
    const char* name;
    std::string chosen;
    bool passes;
    std::string path;
    const char* error;
  };
  const std::string start = root.Under("Applications");
  const Case cases[] = {
      {"cancelled", "", true, start, "0"},
      {"a good folder", root.Under("Applications/Good"), true, root.Under("Applications/Good"),
       "0"},
      {"a package", root.Under("Applications/Tool.app"), false, root.Under("Applications/Tool.app"),
       "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChosenFolder chooser(c.chosen);
    // Every case starts from the same path, so a cancel must leave it at `start`.
    std::string path = start, error;
    EXPECT_EQ(InstallLocationChoice::BrowseForInstallPath(path, error, "Select", chooser),
              c.passes);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(error, c.error);
    // The chooser must open at the incoming path and show the given title.
    EXPECT_EQ(chooser.startedAt, start);
    EXPECT_EQ(chooser.shownTitle, "Select");
  }
}

}  // namespace
