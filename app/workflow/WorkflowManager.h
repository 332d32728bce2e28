#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "foundation/utils/NativeThread.h"
#include "messaging/InstallHelperInterface.h"

// Runs the installer's bootstrap workflow, a polled state machine, on its own
// thread, and launches what the run installed. One lives in every process of
// a run, owned by the application context. Not copyable.
class WorkflowManager {
 public:
  WorkflowManager();
  // Joins the workflow threads.
  ~WorkflowManager();
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // The desktop app's executable: "/Applications/Utilities/Oravo Quorvane/"
  // "OQV/Quorvane.app/Contents/MacOS/Quorvane", on disk.
  static std::string desktopAppExecutable();

  // Starts the workflow thread. No workflow thread is started: answers
  // false, logged.
  [[nodiscard]] bool StartWorkflow();
  // Joins the workflow thread when one was started; answers the workflow's
  // error code (0 when none was reported).
  int waitForWorkflowThread();
  // Joins every thread this manager started. Called on the main thread once
  // the context's terminate flag is set, before the objects those threads
  // use are released.
  void joinThreads();

  // Starts the desktop app without waiting for it, telling it how it was
  // started: its window shown or not, a new channel of the second install
  // helper (when `reinitSecondHelper`), the Apps panel applet with the launch
  // configuration file, and the two workflow IDs. Always true.
  bool launchOQV(bool hideWindow, bool reinitSecondHelper);

 private:
  int32_t errorCode_ = 0;
  InstallHelperInterface installHelper_;
  // Products the Apps panel reported during the product installation.
  std::set<std::string> reportedProducts_;
  bool desktopServiceLaunched_ = false;
  KIVOUtils::NativeThread workflowThread_{false};
};
