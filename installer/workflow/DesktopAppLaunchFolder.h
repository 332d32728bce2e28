#pragma once

#include <string>

// Where a launch of the desktop app puts the launch configuration it hands
// over ("productInfo.xml"): a folder of the launch's own below the temporary
// folder, "<temporary folder>/oqv-launch-<GUID>", made by this process's
// user with mode 0755 (the desktop app runs as the console user). Under a
// fixed name in the shared temporary folder, a file another user put there
// first would keep the configuration from being written.
//
// The desktop app reads the file when it starts, which the run does not wait
// for and may not outlive, so a launch's folder stays after the run; a later
// launch of the same user, which writes the configuration anew, removes it.
class DesktopAppLaunchFolder {
 public:
  // Makes a new folder below `temporaryFolder` into `folder`; false (logged)
  // when it cannot be made.
  [[nodiscard]] static bool Make(const std::string& temporaryFolder, std::string& folder);
  // Removes `folder` with what it holds, never what a link points to.
  static void Remove(const std::string& folder);
  // Removes the folders that this user's earlier launches made below
  // `temporaryFolder`, once a minute old (a launch of another run of the
  // same user may be starting its desktop app meanwhile). Anything else of
  // that name (another user's folder, a link) stays.
  static void RemoveEarlier(const std::string& temporaryFolder);
};
