#pragma once

#include <string>

struct WorkflowRunFacts;
class WorkflowNeighbours;
class WorkflowSharedState;

// The workflow's last states: launches what the run installed (the desktop
// app, and the product or the copy of it installed from the app store),
// starts the clean-up copy of the installer, and ends the run: the window
// goes, the core library's workflow is finalised when it was started, the
// locks are released and the view quits.
//
// Threads: the workflow thread only.
class WorkflowEnd {
 public:
  // Everything given outlives this object.
  WorkflowEnd(WorkflowNeighbours& neighbours, WorkflowSharedState& shared);
  WorkflowEnd(const WorkflowEnd&) = delete;
  WorkflowEnd& operator=(const WorkflowEnd&) = delete;

  // LAUNCH_PRODUCT_AND_OQV.
  void launchProductAndOqv(const WorkflowRunFacts& facts);
  // LAUNCH_ALREADY_INSTALLED_PRODUCT: opens the app-store copy at `path`.
  void launchAlreadyInstalledProduct(const std::string& path);
  // FATAL_ERROR_STATE and TERMINATE_REZ: sets the terminate flag, which ends
  // the workflow thread after this step.
  void terminate();

 private:
  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
};
