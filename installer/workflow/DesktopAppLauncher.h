#pragma once

#include <atomic>
#include <string>

class InstallHelperInterface;
class WorkflowNeighbours;

// Starts what the run installed: the desktop app, with the options that tell
// it how it was started, and its launch agent; the record of the product's
// launch; the experience process beside the desktop app; and the suite's
// desktop service, early, while the sibling product is still being installed.
//
// Threads: the workflow thread; the desktop service's pre-launch on the Apps
// panel's thread; the entry point's launch on the main thread.
class DesktopAppLauncher {
 public:
  // `neighbours` and `installHelper` outlive this object.
  DesktopAppLauncher(WorkflowNeighbours& neighbours, InstallHelperInterface& installHelper);
  DesktopAppLauncher(const DesktopAppLauncher&) = delete;
  DesktopAppLauncher& operator=(const DesktopAppLauncher&) = delete;

  // The desktop app's executable: "/Applications/Utilities/Oravo Quorvane/"
  // "OQV/Quorvane.app/Contents/MacOS/Quorvane", on disk.
  static std::string desktopAppExecutable();
  // The desktop service's executable: the shared desktop-common folder's
  // "OVD/Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service".
  static std::string desktopServiceExecutable();

  // Starts the desktop app without waiting for it, telling it how it was
  // started: its window shown or not, a new channel of the second install
  // helper (when `reinitSecondHelper`), the Apps panel applet with the launch
  // configuration file (when the window is shown or `productsReported`: the
  // Apps panel reported products during the product installation; written in
  // a folder of the launch's own, DesktopAppLaunchFolder), and the two
  // workflow IDs. A process running as root starts it as the console
  // user (none signed in: it is not started). Always true.
  bool launchOQV(bool hideWindow, bool reinitSecondHelper, bool productsReported);
  // Records that the product is being launched, then gives it 5 s. True.
  bool recordProductLaunch();
  // Starts the desktop service as the console user, without waiting, once per
  // run and only when the run installs the sibling product; releases the
  // workflow locks first. True when there was nothing to do or it started;
  // false, logged, when the launch failed (a later call tries again).
  [[nodiscard]] bool preLaunchZadudovService();
  // Loads the desktop app's launch agent into the console user's session
  // when the agent file is there and someone is signed in.
  static void loadOQVLaunchAgent();
  // Opens "QVXProcess.app" in the folder "Oravo Quorvane Experience" beside
  // the desktop app's folder, as the console user, without waiting.
  static void launchExperienceProcess();

 private:
  WorkflowNeighbours& neighbours_;
  InstallHelperInterface& installHelper_;
  // Set by the Apps panel's thread, read by the workflow thread.
  std::atomic<bool> desktopServiceLaunched_{false};
};
