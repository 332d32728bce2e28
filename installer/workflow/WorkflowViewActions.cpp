/*
 * Runs the action code the page leaves in the shared workflow block, and the follow-up work those
 * actions share. runPendingUIAction takes the code in one withBlock call and clears it unless it
 * is none or the blocked barrier. It then dispatches to the proxy, retry, close, quit, decline or
 * location path, and its bool tells the step whether to go on. The quit question and the
 * path-error alert need the user's answer, so they write the barrier and later steps keep waiting.
 * State changes go through WorkflowSharedState; the view, analytics, Apps panel and install
 * threads are reached through WorkflowNeighbours.
 */
#include "installer/workflow/WorkflowViewActions.h"

#include <map>
#include <string>
#include <utility>

#include "app/workflow/WorkflowState.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/DesktopAppInstallThread.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";

}  // namespace

// The number arrives as text, because runLocationRetry passes std::to_string of the check's int.
// Any key missing from the table, such as "2", "0" or "", gets the generic title and the generic
// message.
void WorkflowViewActions::InstallLocationErrorStrings(const std::string& errorNumber,
                                                      std::string& titleId,
                                                      std::string& messageId) {
  static const std::map<std::string, std::pair<const char*, const char*>> texts = {
      {"1", {"InstallLocationTitleGenericErr", "InstallLocationRootPathErr"}},
      {"3", {"InstallLocationTitleGenericErr", "InstallLocationFlashPathErr"}},
      {"4", {"InstallLocationTitleGenericErr", "InstallLocationNetworkPathErr"}},
      {"5", {"InstallLocationTitleGenericErr", "InstallLocationCaseSensitivePathErr"}},
      {"6", {"InstallLocationTitleLockedPathErr", "InstallLocationLockedPathErr"}},
  };
  const auto found = texts.find(errorNumber);
  titleId = found == texts.end() ? "InstallLocationTitleGenericErr" : found->second.first;
  messageId = found == texts.end() ? "InstallLocationGenericErr" : found->second.second;
}

WorkflowViewActions::WorkflowViewActions(WorkflowNeighbours& neighbours,
                                         WorkflowSharedState& shared)
    : neighbours_(neighbours), shared_(shared) {}

// Codes the switch does not name, such as 2 or 9, are still cleared by the take and then just
// return true.
bool WorkflowViewActions::runPendingUIAction() {
  // Taken and cleared in one go, so an action posted meanwhile is not lost.
  const uint32_t action = shared_.withBlock([](WorkflowStateBlock& b) {
    const uint32_t pending = b.currentUIAction;
    // The barrier stays in place, so every later step reads it again and keeps waiting until the
    // page overwrites it with an answer.
    if (pending != UI_ACTION_NONE && pending != UI_ACTION_BLOCKED)
      b.currentUIAction = UI_ACTION_NONE;
    return pending;
  });
  if (action == UI_ACTION_BLOCKED) return false;
  if (action == UI_ACTION_NONE) return true;
  WorkflowSharedState::LogUIAction(UI_ACTION_NONE);
  LogComponent(kivo::INFO, kComponent, "", "Executing UI action: %d", static_cast<int>(action));
  switch (action) {
    case UI_ACTION_PROXY_CREDENTIALS:
      giveProxyCredentialsAway();
      retryCurrentState();
      return true;
    case UI_ACTION_RETRY:
      shared_.clearErrorText();
      retryCurrentState();
      return true;
    case UI_ACTION_CLOSE_REQUESTED:
      onCloseRequested();
      // This returns false even when onCloseRequested has just queued a confirmed quit; that quit
      // runs at the following step.
      return false;
    case UI_ACTION_QUIT_CONFIRMED:
      return runQuitConfirmed();
    case UI_ACTION_QUIT_DECLINED:
      return runQuitDeclined();
    case UI_ACTION_LOCATION_RETRY:
      return runLocationRetry();
    default:
      return true;
  }
}

void WorkflowViewActions::giveProxyCredentialsAway() {
  std::string user, password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  neighbours_.setViewProxyCredentials(user, password);
  neighbours_.setAnalyticsProxyAuthentication(user, password);
  neighbours_.sendProxyData();
}

// Only INSTALLING_OQV returns true: it gets substate 4 and the quitting screen but keeps its
// state. Every other state ends in TERMINATE_REZ and returns false. A product install is first
// cancelled through the Apps panel, and its thread is waited for.
bool WorkflowViewActions::runQuitConfirmed() {
  neighbours_.sendQuitEvents();
  shared_.setSubState(4);
  neighbours_.showQuittingScreen();
  neighbours_.updateCancelButtonState(false);
  const uint32_t state = shared_.getState();
  if (state == INSTALLING_PRODUCT) {
    sendActionToAppsPanel("cancel", false);
    neighbours_.waitForProductInstallThread();
  } else if (state == INSTALLING_OQV) {
    return true;
  }
  shared_.withBlock([](WorkflowStateBlock& b) {
    // An error already recorded wins: 212 stays 212, and only 0 becomes 215.
    if (b.errorCode == 0) b.errorCode = 215;
    b.state = TERMINATE_REZ;
  });
  return false;
}

// Either sign-in screen restarts the sign-in workflow and blocks. INSTALLING_PRODUCT goes on and
// returns true. Any other state gets substate 3 and blocks.
bool WorkflowViewActions::runQuitDeclined() {
  neighbours_.updateCancelButtonState(true);
  shared_.clearErrorText();
  const uint32_t state = shared_.getState();
  if (state == SHOWING_SIGNIN_SCREEN || state == SHOWING_TYPE3_SIGNIN_SCREEN) {
    shared_.setState(START_SIGNIN_WORKFLOW);
    return false;
  }
  if (state == INSTALLING_PRODUCT) return true;
  shared_.setSubState(3);
  return false;
}

bool WorkflowViewActions::runLocationRetry() {
  shared_.clearErrorText();
  const std::string location = shared_.getInstallLocation();
  // An empty location skips the check and counts as 0, which means usable; otherwise the check's
  // int is the error number.
  const int errorNumber = location.empty() ? 0 : neighbours_.isInstallableFile(location);
  if (errorNumber == 0) {
    neighbours_.updateCancelButtonState(true);
    sendActionToAppsPanel("retry", true);
    return true;
  }
  std::string titleId, messageId;
  // Example: a check result of 6 becomes "6", which selects the locked-path title and message.
  // showPathError then writes the barrier, hence false.
  InstallLocationErrorStrings(std::to_string(errorNumber), titleId, messageId);
  showPathError(titleId, messageId, location, true, "");
  return false;
}

void WorkflowViewActions::retryCurrentState() {
  neighbours_.updateCancelButtonState(true);
  switch (shared_.getState()) {
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS:
      neighbours_.zirEvent("rez-install-previous-version");
      // Moves past the check instead of repeating it, so a result that allowed only an older
      // version is accepted and the flow goes on from the welcome screen.
      shared_.setState(SHOW_WELCOME_SCREEN);
      break;
    case SHOWING_SIGNIN_SCREEN:
      neighbours_.showSpinnerScreen();
      neighbours_.startSignInView();
      break;
    case INSTALLING_OQV: {
      shared_.setSubState(5);
      // The error code is read from the block and its name comes from DesktopAppInstallThread. An
      // overall progress of 42 is sent as "event.value=42".
      const int errorCode = static_cast<int>(shared_.getErrorCode());
      const std::string errorName = DesktopAppInstallThread::getErrorName(errorCode);
      neighbours_.sendDownloadRetryEvent(errorName);
      neighbours_.ingestErrorEvent("OQVX_BOOTSTRAP_DL_RETRY", neighbours_.installTypeName(),
                                   "retry", errorCode, "download", errorName, 0,
                                   {{"event.value", std::to_string(shared_.getOverallProgress())}});
      break;
    }
    case INSTALLING_PRODUCT:
      sendActionToAppsPanel("retry", false);
      break;
    // Other states are left as they are, so the step performs them again.
    default:
      break;
  }
}

void WorkflowViewActions::onCloseRequested() {
  // Asks only when the page does not handle the close button and the error shown allows a retry.
  // Both fields are read in one withBlock call.
  const bool ask = shared_.withBlock(
      [](WorkflowStateBlock& b) { return b.closeButtonOverride == 0 && b.errorRetry != 0; });
  if (!ask) {
    shared_.setCurrentUIAction(UI_ACTION_QUIT_CONFIRMED);
    return;
  }
  shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
  shared_.setSubState(2);
  neighbours_.showQuitConfirmation();
}

// The password is copied only with a non-empty user, and the location only when withLocation is
// set; otherwise those fields keep their defaults.
void WorkflowViewActions::sendActionToAppsPanel(const std::string& action, bool withLocation) {
  AppsPanelAction record;
  record.action = action;
  std::string user, password;
  bool remember = false;
  neighbours_.getProxyCredentials(user, password, remember);
  if (!user.empty()) {
    record.proxyUser = user;
    record.proxyPassword = password;
  }
  if (withLocation) record.installLocation = shared_.getInstallLocation();
  neighbours_.sendActionToAppsPanel(record);
}

// Writes the barrier, then error code 0, errorRetry 1 and the text "PathError", then shows the
// alert. syncStateToOtherProcess comes last, so the block it sends carries all of these. Unless
// the page owns the close button, errorRetry 1 also makes a later close request ask before
// quitting.
void WorkflowViewActions::showPathError(const std::string& titleId, const std::string& messageId,
                                        const std::string& installLocation, bool showIcon,
                                        const std::string& errorParam) {
  shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
  shared_.withBlock([](WorkflowStateBlock& b) {
    b.errorCode = 0;
    b.errorRetry = 1;
    WorkflowStateBlock::SetText(b.errorText, "PathError");
  });
  neighbours_.showPathErrorAlert(titleId, messageId, installLocation, showIcon, errorParam);
  shared_.syncStateToOtherProcess();
}
