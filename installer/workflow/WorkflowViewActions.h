#pragma once

#include <string>

class WorkflowNeighbours;
class WorkflowSharedState;

// The page's actions into the workflow: the view side posts an action code
// in the shared state block and the workflow's step runs it here before it
// performs its state. Action 8 is a barrier, not an action: while an error
// or a question is on the page the step waits for the user's answer. Also
// the retry the actions share, the close-button handling, the Apps panel's
// actions and the install-location error.
//
// Threads: the pending action runs on the workflow thread; showPathError and
// sendActionToAppsPanel also run on the main thread and the Apps panel's.
class WorkflowViewActions {
 public:
  // The title and message ids of the install-location error with the given
  // number ("1", "3" to "6"); any other number gets the generic pair.
  static void InstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                          std::string& messageId);

  // `neighbours` and `shared` outlive this object.
  WorkflowViewActions(WorkflowNeighbours& neighbours, WorkflowSharedState& shared);
  WorkflowViewActions(const WorkflowViewActions&) = delete;
  WorkflowViewActions& operator=(const WorkflowViewActions&) = delete;

  // Takes the pending action and runs it. False blocks the step (it syncs
  // and returns).
  bool runPendingUIAction();
  // Enables the cancel button and retries what the current state offers to
  // retry.
  void retryCurrentState();
  // Asks the user to confirm quitting, unless the page handles the close
  // button itself or the error shown offers no retry: then quits at the next
  // step.
  void onCloseRequested();
  // "retry" or "cancel" for the Apps panel, with the proxy credentials when
  // there is a proxy user and the install location when `withLocation`.
  void sendActionToAppsPanel(const std::string& action, bool withLocation);
  // The install-location error alert; blocks the step until the page answers.
  void showPathError(const std::string& titleId, const std::string& messageId,
                     const std::string& installLocation, bool showIcon,
                     const std::string& errorParam);
  // The context's proxy credentials to the web views, the analytics and the
  // other process.
  void giveProxyCredentialsAway();

 private:
  bool runQuitConfirmed();
  bool runQuitDeclined();
  bool runLocationRetry();

  WorkflowNeighbours& neighbours_;
  WorkflowSharedState& shared_;
};
