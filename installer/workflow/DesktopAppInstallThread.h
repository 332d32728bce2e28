#pragma once

#include <cstdint>
#include <string>

#include "foundation/utils/NativeThread.h"
#include "installer/KPMFunctions.h"

class InstallLibraryLoader;
class WorkflowFailure;
class WorkflowNeighbours;
class WorkflowSharedState;

// Installs the desktop app through the loaded install library on a thread of
// its own while the workflow waits in INSTALLING_OQV. The library's status
// reports become the desktop-app progress on the page, analytics events and
// failure reports; each is answered with the command the page's actions left
// in the sub-state (hold, go on, cancel or retry). When the library returns,
// the workflow moves on to POST_OQV_INSTALL_ADMIN, FATAL_ERROR_STATE or
// TERMINATE_REZ. Runs in the process that runs as administrator.
//
// Threads: started on the workflow thread; the library reports on the
// install thread, one at a time, during its start function.
class DesktopAppInstallThread {
 public:
  // Everything given outlives this object.
  DesktopAppInstallThread(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                          WorkflowFailure& failure, const InstallLibraryLoader& loader);
  // Joins the thread.
  ~DesktopAppInstallThread();
  DesktopAppInstallThread(const DesktopAppInstallThread&) = delete;
  DesktopAppInstallThread& operator=(const DesktopAppInstallThread&) = delete;

  // Starts the install thread. True when it started or already runs (that is
  // reported as error 1); false, reported, when it cannot be created.
  bool StartInstallWorkflow();
  // Installs the desktop app through the loaded library and moves the state on.
  static void InstallThreadProc(void* installation);
  // The library's status reports: steers the progress, the analytics and the
  // failure report, and answers the command the page's actions left in the
  // sub-state.
  static int installStatusCallback(KPMInstallStatus* status);
  // The install library's status name for `code`, else its decimal text.
  static std::string getErrorName(int code);
  // Joins the install thread when one was started.
  void join();

 private:
  void runInstallation();
  int onInstallStatus(KPMInstallStatus& status);
  void reportInstallProgress(float libraryProgress);
  void finishInstallation(int result, bool silent);

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
  WorkflowFailure& failure_;
  const InstallLibraryLoader& loader_;
  KIVOUtils::NativeThread thread_{false};
  // Touched only by the install thread and the library's reports, which come
  // one at a time during its start function.
  bool downloadStartRecorded_ = false;
  bool installStartRecorded_ = false;
  float kpmPreviousProgress_ = 0;
  // The first error a silent run's library reported; the run answers cancel
  // and reports it once the library returns.
  uint32_t silentInstallError_ = 0;
  // Handed to the library on a proxy retry; they stay valid until its next report.
  std::string kpmProxyUser_;
  std::string kpmProxyPassword_;
};
