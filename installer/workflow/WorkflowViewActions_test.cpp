/*
 * Checks WorkflowViewActions through WorkflowManager's public calls, with FakeWorkflowNeighbours
 * recording what goes out. The main test is a table. Each row sets a state, raises a retryable
 * error, runs a setup function, clears the records and posts one action code. It then compares the
 * step's answer, state, pending action, substate, error code, recorded calls, analytics and error
 * text. Other tests cover the install-location table, the path-error alert and the block it syncs,
 * and the Apps panel record. The last ones run whole steps through PerformStateOperations, where a
 * blocked step waits and a retry moves past the compatibility check.
 */
#include "installer/workflow/WorkflowViewActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;
using Lines = std::vector<std::string>;
using Setup = std::function<void(WorkflowManager&, FakeWorkflowNeighbours&)>;

// Holds a plain pointer to the fake, which the manager owns, so the pointer is usable only while
// `manager` lives.
struct Harness {
  FakeWorkflowNeighbours* fake;
  std::unique_ptr<WorkflowManager> manager;
};

// The raw pointer is taken before the fake is moved into the manager. `manager` is set on the fake
// afterwards because the fake's failing downloads report through it.
Harness MakeManager() {
  auto fake = std::make_unique<FakeWorkflowNeighbours>();
  FakeWorkflowNeighbours* raw = fake.get();
  Harness harness{raw, std::make_unique<WorkflowManager>(std::move(fake))};
  raw->manager = harness.manager.get();
  return harness;
}

// Setup functions run after the earlier error is raised and before the records are cleared, so the
// row does not check what they call.
void Nothing(WorkflowManager&, FakeWorkflowNeighbours&) {}
void ProxyEntered(WorkflowManager&, FakeWorkflowNeighbours& f) {
  // getProxyCredentials returns these, so the proxy rows expect them in the view and analytics
  // calls.
  f.proxyUser = "proxy-user";
  f.proxyPassword = "proxy-secret";
}
void ErrorWithoutRetry(WorkflowManager& m, FakeWorkflowNeighbours&) {
  // Replaces the earlier error with one that offers no retry, so a close request quits without
  // asking.
  m.onInstallFailed(81, false);
}
// Sets closeButtonOverride, the other way a close request skips the question.
void PageOwnsClose(WorkflowManager& m, FakeWorkflowNeighbours&) { m.setCloseButtonOverride(true); }
// Records error 212 with retry; the quit row expects this code to survive instead of becoming 215.
void ProxyPromptUp(WorkflowManager& m, FakeWorkflowNeighbours&) { m.onInstallFailed(212, true); }
void LocationChosen(WorkflowManager& m, FakeWorkflowNeighbours&) {
  m.setInstallLocation("/Volumes/Data/Apps");
}
// A check answer of 6 makes runLocationRetry show the locked-path error.
void LockedLocation(WorkflowManager& m, FakeWorkflowNeighbours& f) {
  m.setInstallLocation("/Volumes/Locked");
  f.answers.installable = 6;
}
// The last argument reappears as event.value=42 in the download-retry row.
void DownloadProgress(WorkflowManager& m, FakeWorkflowNeighbours&) { m.setProgress(3, 5, 42); }

// The error on the page when the action comes (a retryable one).
const char* const kEarlierError = "P77";

// `answer` is runPendingUIAction's result; the *After fields, subState and errorCode are read
// after it. `calls` and `analytics` list only what the action itself recorded.
struct ActionCase {
  const char* name;
  uint32_t state;
  uint32_t action;
  Setup setup;
  bool answer;
  uint32_t stateAfter;
  uint32_t actionAfter;
  uint32_t subState;
  uint32_t errorCode;
  Lines calls;
  Lines analytics;
  // The error text after the action; every row starts with kEarlierError shown.
  std::string errorText = kEarlierError;
};

// The fake prints bools as 1 or 0, so this is updateCancelButtonState(true).
const char* const kEnable = "updateCancelButtonState(1)";

// Codes by row: 0 none, 1 proxy credentials, 3 retry, 4 close, 5 quit confirmed, 6 quit declined,
// 7 location retry, 8 blocked. Codes 2 and 9 are consumed with no effect, so they end at 0.
std::vector<ActionCase> ActionCases() {
  return {
      {"nothing pending", SHOW_MAIN_SCREEN, 0, Nothing, true, SHOW_MAIN_SCREEN, 0, 0, 0, {}, {}},
      {"blocked by an error", INSTALLING_OQV, 8, Nothing, false, INSTALLING_OQV, 8, 0, 0, {}, {}},
      {"code 2 has no effect",
       SHOW_MAIN_SCREEN,
       2,
       Nothing,
       true,
       SHOW_MAIN_SCREEN,
       0,
       0,
       0,
       {},
       {}},
      {"codes above 8 have no effect",
       SHOW_MAIN_SCREEN,
       9,
       Nothing,
       true,
       SHOW_MAIN_SCREEN,
       0,
       0,
       0,
       {},
       {}},
      {"proxy credentials retry the network check",
       CHECK_FOR_NETWORK,
       1,
       ProxyEntered,
       true,
       CHECK_FOR_NETWORK,
       0,
       0,
       0,
       {"setViewProxyCredentials(proxy-user,proxy-secret)",
        "setAnalyticsProxyAuthentication(proxy-user,proxy-secret)", "sendProxyData()", kEnable},
       {}},
      {"proxy credentials during the install resume it",
       INSTALLING_OQV,
       1,
       ProxyEntered,
       true,
       INSTALLING_OQV,
       0,
       5,
       0,
       {"setViewProxyCredentials(proxy-user,proxy-secret)",
        "setAnalyticsProxyAuthentication(proxy-user,proxy-secret)", "sendProxyData()", kEnable},
       {"zir-download-retry:KPM_STATUS_SUCCESS",
        "ingest-error:OQVX_BOOTSTRAP_DL_RETRY|QVI Install|retry|0|download|KPM_STATUS_SUCCESS|0 "
        "event.value=0"}},
      {"retry accepts the older version",
       CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
       3,
       Nothing,
       true,
       SHOW_WELCOME_SCREEN,
       0,
       0,
       0,
       {kEnable},
       {"zir:rez-install-previous-version"},
       ""},
      {"retry restarts the sign-in view",
       SHOWING_SIGNIN_SCREEN,
       3,
       Nothing,
       true,
       SHOWING_SIGNIN_SCREEN,
       0,
       0,
       0,
       {kEnable, "showSpinnerScreen()", "startSignInView()"},
       {},
       ""},
      {"retry of the desktop-app download",
       INSTALLING_OQV,
       3,
       DownloadProgress,
       true,
       INSTALLING_OQV,
       0,
       5,
       0,
       {kEnable},
       {"zir-download-retry:KPM_STATUS_SUCCESS",
        "ingest-error:OQVX_BOOTSTRAP_DL_RETRY|QVI Install|retry|0|download|KPM_STATUS_SUCCESS|0 "
        "event.value=42"},
       ""},
      {"retry of the product install",
       INSTALLING_PRODUCT,
       3,
       Nothing,
       true,
       INSTALLING_PRODUCT,
       0,
       0,
       0,
       {kEnable, "sendActionToAppsPanel(retry)"},
       {},
       ""},
      {"retry of any other state performs it again",
       ACQUIRE_LOCKS,
       3,
       Nothing,
       true,
       ACQUIRE_LOCKS,
       0,
       0,
       0,
       {kEnable},
       {},
       ""},
      {"close asks for confirmation",
       SHOW_MAIN_SCREEN,
       4,
       Nothing,
       false,
       SHOW_MAIN_SCREEN,
       8,
       2,
       0,
       {"showQuitConfirmation()"},
       {}},
      {"close quits at once when the page owns the button",
       SHOW_MAIN_SCREEN,
       4,
       PageOwnsClose,
       false,
       SHOW_MAIN_SCREEN,
       5,
       0,
       0,
       {},
       {}},
      {"close after an error without retry quits at once",
       ACQUIRE_LOCKS,
       4,
       ErrorWithoutRetry,
       false,
       ACQUIRE_LOCKS,
       5,
       0,
       0,
       {},
       {},
       "P81"},
      {"quit terminates with 215",
       SHOWING_SIGNIN_SCREEN,
       5,
       Nothing,
       false,
       TERMINATE_REZ,
       0,
       4,
       215,
       {"showQuittingScreen()", "updateCancelButtonState(0)"},
       {"quit"}},
      {"quit keeps an error already recorded",
       DOWNLOAD_AND_LOAD_KPM,
       5,
       ProxyPromptUp,
       false,
       TERMINATE_REZ,
       0,
       4,
       212,
       {"showQuittingScreen()", "updateCancelButtonState(0)"},
       {"quit"}},
      {"quit during the desktop-app install leaves it to the install thread",
       INSTALLING_OQV,
       5,
       Nothing,
       true,
       INSTALLING_OQV,
       0,
       4,
       0,
       {"showQuittingScreen()", "updateCancelButtonState(0)"},
       {"quit"}},
      {"quit during the product install cancels it and terminates",
       INSTALLING_PRODUCT,
       5,
       Nothing,
       false,
       TERMINATE_REZ,
       0,
       4,
       215,
       {"showQuittingScreen()", "updateCancelButtonState(0)", "sendActionToAppsPanel(cancel)",
        "waitForProductInstallThread()"},
       {"quit"}},
      {"quit declined on the sign-in screen restarts the sign-in",
       SHOWING_SIGNIN_SCREEN,
       6,
       Nothing,
       false,
       START_SIGNIN_WORKFLOW,
       0,
       0,
       0,
       {kEnable},
       {},
       ""},
      {"quit declined on the type-3 sign-in restarts the sign-in",
       SHOWING_TYPE3_SIGNIN_SCREEN,
       6,
       Nothing,
       false,
       START_SIGNIN_WORKFLOW,
       0,
       0,
       0,
       {kEnable},
       {},
       ""},
      {"quit declined during the product install",
       INSTALLING_PRODUCT,
       6,
       Nothing,
       true,
       INSTALLING_PRODUCT,
       0,
       0,
       0,
       {kEnable},
       {},
       ""},
      {"quit declined elsewhere tells the install callback",
       INSTALLING_OQV,
       6,
       Nothing,
       false,
       INSTALLING_OQV,
       0,
       3,
       0,
       {kEnable},
       {},
       ""},
      {"location retry with the default location",
       INSTALLING_PRODUCT,
       7,
       Nothing,
       true,
       INSTALLING_PRODUCT,
       0,
       0,
       0,
       {kEnable, "sendActionToAppsPanel(retry)"},
       {},
       ""},
      {"location retry with a usable location",
       INSTALLING_PRODUCT,
       7,
       LocationChosen,
       true,
       INSTALLING_PRODUCT,
       0,
       0,
       0,
       {"isInstallableFile(/Volumes/Data/Apps)", kEnable, "sendActionToAppsPanel(retry)"},
       {},
       ""},
      {"location retry with a locked location",
       INSTALLING_PRODUCT,
       7,
       LockedLocation,
       false,
       INSTALLING_PRODUCT,
       8,
       0,
       0,
       {"isInstallableFile(/Volumes/Locked)",
        "showPathErrorAlert(InstallLocationTitleLockedPathErr,InstallLocationLockedPathErr,"
        "/Volumes/Locked,1,)"},
       {},
       "PathError"},
  };
}

// Each row gets a fresh manager, so nothing carries over between rows, and SCOPED_TRACE names the
// failing row.
TEST(WorkflowViewActions, EachActionInEachState) {
  for (const ActionCase& c : ActionCases()) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager();
    h.manager->setState(c.state);
    // The retryable error every row starts from. Rows that expect an empty error text prove the
    // action cleared it, and the close row after ErrorWithoutRetry expects P81 instead.
    h.manager->onInstallFailed(77, true);
    ASSERT_EQ(h.manager->getErrorText(), kEarlierError);
    c.setup(*h.manager, *h.fake);
    // Cleared after the setup, so only the action's own calls and events are compared.
    h.fake->calls.clear();
    h.fake->analytics.clear();
    // Posted the way the page posts it. The slot is read back afterwards: 8 where the action
    // blocked, 5 where a close request queued the quit.
    h.manager->setCurrentUIAction(static_cast<int>(c.action));
    // Example, the row "close asks for confirmation": there is no override and a retryable error,
    // so onCloseRequested sets 8 and substate 2 and shows the question, and the step answers
    // false.
    EXPECT_EQ(h.manager->runPendingUIAction(), c.answer);
    EXPECT_EQ(h.manager->getState(), c.stateAfter);
    EXPECT_EQ(h.manager->getCurrentUIAction(), c.actionAfter);
    EXPECT_EQ(h.manager->getSubState(), c.subState);
    EXPECT_EQ(h.manager->getErrorCode(), c.errorCode);
    EXPECT_EQ(h.fake->calls, c.calls);
    EXPECT_EQ(h.fake->analytics, c.analytics);
    EXPECT_EQ(h.manager->getErrorText(), c.errorText);
  }
}

}  // namespace

namespace {

// Besides the five mapped numbers, "2", "-1" and "" each fall back to the generic pair.
TEST(WorkflowViewActions, InstallLocationErrorTexts) {
  struct Case {
    const char* number;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"1", "InstallLocationTitleGenericErr", "InstallLocationRootPathErr"},
      {"3", "InstallLocationTitleGenericErr", "InstallLocationFlashPathErr"},
      {"4", "InstallLocationTitleGenericErr", "InstallLocationNetworkPathErr"},
      {"5", "InstallLocationTitleGenericErr", "InstallLocationCaseSensitivePathErr"},
      {"6", "InstallLocationTitleLockedPathErr", "InstallLocationLockedPathErr"},
      {"2", "InstallLocationTitleGenericErr", "InstallLocationGenericErr"},
      {"-1", "InstallLocationTitleGenericErr", "InstallLocationGenericErr"},
      {"", "InstallLocationTitleGenericErr", "InstallLocationGenericErr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string title, message;
    WorkflowManager::getInstallLocationErrorStrings(c.number, title, message);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(message, c.message);
  }
}

// Error 43 without retry comes first, so the checks show that showPathError itself sets the text
// and turns errorRetry on.
TEST(WorkflowViewActions, PathErrorBlocksAndTravels) {
  Harness h = MakeManager();
  h.manager->onInstallFailed(43, false);
  h.manager->showPathError("T", "M", "/Volumes/X", false, "param");
  // The arguments print in order, with showIcon false as 0.
  EXPECT_EQ(h.fake->calls.back(), "showPathErrorAlert(T,M,/Volumes/X,0,param)");
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
  EXPECT_EQ(h.manager->getErrorText(), "PathError");
  EXPECT_TRUE(h.manager->getErrorRetry());
  WorkflowStateBlock sent;
  // The last packet is the synced block; decoding it shows the other process also receives the
  // PathError text.
  ASSERT_TRUE(WorkflowStateBlock::Decode(h.fake->packets.back().second, sent));
  EXPECT_EQ(WorkflowStateBlock::GetText(sent.errorText), "PathError");
}

TEST(WorkflowViewActions, AppsPanelActionCarriesCredentialsAndLocation) {
  struct Case {
    const char* name;
    const char* user;
    bool withLocation;
    AppsPanelAction expected;
  };
  // The bare case sets the password "p" but no user, so neither credential is sent. Without
  // withLocation, the location stays empty.
  const Case cases[] = {
      {"bare", "", true, {"retry", "", "", "/Apps"}},
      {"with credentials", "u", false, {"cancel", "u", "p", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h = MakeManager();
    h.fake->proxyUser = c.user;
    h.fake->proxyPassword = "p";
    h.manager->setInstallLocation("/Apps");
    h.manager->sendActionToAppsPanel(c.expected.action, c.withLocation);
    ASSERT_EQ(h.fake->appsPanelActions.size(), 1u);
    const AppsPanelAction& sent = h.fake->appsPanelActions[0];
    EXPECT_EQ(sent.action, c.expected.action);
    EXPECT_EQ(sent.proxyUser, c.expected.proxyUser);
    EXPECT_EQ(sent.proxyPassword, c.expected.proxyPassword);
    EXPECT_EQ(sent.installLocation, c.expected.installLocation);
  }
}

// The step runs a pending action even in a waiting state, and a blocked step
// sends the block.
TEST(WorkflowViewActions, StepRunsPendingActionsInWaitingStates) {
  // A retry posted in the waiting sign-in state restarts the sign-in view on the next step.
  Harness h = MakeManager();
  h.manager->setState(SHOWING_SIGNIN_SCREEN);
  h.manager->setCurrentUIAction(UI_ACTION_RETRY);
  h.manager->PerformStateOperations();
  EXPECT_EQ(h.fake->calls, (Lines{kEnable, "showSpinnerScreen()", "startSignInView()"}));
  // Here the close request asks, so the step leaves the barrier in the slot and the last packet
  // carries it with substate 2.
  h.manager->setCurrentUIAction(UI_ACTION_CLOSE_REQUESTED);
  h.manager->PerformStateOperations();
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
  ASSERT_FALSE(h.fake->packets.empty());
  WorkflowStateBlock sent;
  ASSERT_TRUE(WorkflowStateBlock::Decode(h.fake->packets.back().second, sent));
  EXPECT_EQ(sent.currentUIAction, UI_ACTION_BLOCKED);
  EXPECT_EQ(sent.subState, 2u);
  // The user confirms: the next step quits.
  h.manager->setQuitConfirmed(true);
  h.manager->setCurrentUIAction(UI_ACTION_QUIT_CONFIRMED);
  // The first of these steps runs the confirmed quit, which writes TERMINATE_REZ and code 215.
  // Only after the second step is the terminate flag checked.
  h.manager->PerformStateOperations();
  h.manager->PerformStateOperations();
  EXPECT_TRUE(h.fake->terminate);
  // 215 is the code runQuitConfirmed writes when no error was recorded.
  EXPECT_EQ(h.manager->waitForWorkflowThread(), 215);
}

}  // namespace

namespace {

// The retry moves the state on before the step performs it, so the check
// that found only an older version is not run again.
TEST(WorkflowViewActions, RetryGoesOnWithTheOlderVersion) {
  Harness h = MakeManager();
  // Compatibility answer 2 gives the older-version case. Two steps bring the state to the point
  // where it blocks on its alert.
  h.fake->answers.compatibility = 2;
  h.manager->setState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  h.manager->PerformStateOperations();
  h.manager->PerformStateOperations();
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_BLOCKED);
  h.manager->setCurrentUIAction(UI_ACTION_RETRY);
  // With the retry, retryCurrentState moves the state to SHOW_WELCOME_SCREEN before the step
  // performs it. So the check runs once in total, and the flow reaches START_SIGNIN_WORKFLOW with
  // the barrier and error text gone.
  h.manager->PerformStateOperations();
  EXPECT_EQ(std::count(h.fake->calls.begin(), h.fake->calls.end(), "checkSystemCompatibility()"),
            1);
  EXPECT_EQ(h.manager->getState(), START_SIGNIN_WORKFLOW);
  EXPECT_EQ(h.manager->getCurrentUIAction(), UI_ACTION_NONE);
  EXPECT_EQ(h.manager->getErrorText(), "");
}

}  // namespace
