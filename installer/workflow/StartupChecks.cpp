/*
 * Runs the workflow's startup steps, each doing one check through the neighbours and then setting
 * the next state in the shared block. The order is locks, then general requirements, then proxy,
 * then the network check (skipped in silent runs, which go to the KPM download), then product
 * requirements and finally the welcome screen. A check that fails is handed to WorkflowFailure and
 * no next state is set, so the run stops at that step. Hub-app runs skip the hardware summary, the
 * products data fetch and the product compatibility check.
 */
#include "installer/workflow/StartupChecks.h"

#include "app/workflow/WorkflowState.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "installer/workflow/WorkflowSharedState.h"
#include "installer/workflow/WorkflowViewActions.h"

namespace {

// Subcategory sent with the compatibility ingest event.
constexpr char kBootStrap[] = "Boot Strap";

}  // namespace

StartupChecks::StartupChecks(WorkflowNeighbours& neighbours, WorkflowSharedState& shared,
                             WorkflowFailure& failure, WorkflowViewActions& actions)
    : neighbours_(neighbours), shared_(shared), failure_(failure), actions_(actions) {}

void StartupChecks::acquireLocks() {
  neighbours_.stampLastActivity();
  // The spinner screen is recorded before the locks are tried, so the screen state is already set
  // even when the lock check fails.
  shared_.withBlock([](WorkflowStateBlock& b) { b.screen = SPINNER_BEFORE_WELCOME_SCREEN; });
  // reportCheck answers true only for a passing check; any other result has already been reported
  // as a failure.
  if (failure_.reportCheck(neighbours_.acquireLocks()))
    shared_.setState(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
}

void StartupChecks::checkGeneralSystemRequirements() {
  if (failure_.reportCheck(neighbours_.checkGeneralSystemRequirements()))
    shared_.setState(CHECK_FOR_PROXY);
}

void StartupChecks::checkForProxy(const WorkflowRunFacts& facts) {
  if (!facts.hubApp) neighbours_.fetchHardwareSummary();
  std::string user, password;
  // Remembered credentials are applied before they are handed on, so the other parties receive
  // them; with none stored, nothing is set.
  if (neighbours_.readRememberedProxyCredentials(user, password))
    neighbours_.setProxyCredentials(user, password);
  actions_.giveProxyCredentialsAway();
  // Silent runs skip the network check and go straight to the KPM download.
  shared_.setState(facts.silent ? DOWNLOAD_AND_LOAD_KPM : CHECK_FOR_NETWORK);
}

void StartupChecks::checkForNetwork(const WorkflowRunFacts& facts) {
  neighbours_.showSpinnerScreen();
  neighbours_.startNetworkCheck();
  // The products data fetch runs alongside the network check, which is waited for only after it
  // has started.
  if (!facts.hubApp) neighbours_.startProductsDataFetch(facts.sapCode);
  const int result = neighbours_.waitForNetworkCheck();
  if (result == 2) {
    // The UI is blocked and the state is left unchanged while the proxy alert is up, so the run
    // waits on the user's credentials.
    shared_.setCurrentUIAction(UI_ACTION_BLOCKED);
    neighbours_.showProxyAlert();
  } else if (result == 1) {
    failure_.onInstallFailed(206, true);
  } else {
    shared_.setState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  }
}

void StartupChecks::checkProductSystemRequirements(const WorkflowRunFacts& facts) {
  // Hub-app runs skip both the App Store copy and the compatibility checks.
  if (facts.hubApp) return shared_.setState(SHOW_WELCOME_SCREEN);
  // On success the found path is kept in appStoreCopyPath_ for the launch that follows.
  if (neighbours_.checkAppStoreCopy(appStoreCopyPath_))
    return shared_.setState(LAUNCH_ALREADY_INSTALLED_PRODUCT);
  std::string failureData, minimumOSVersion;
  std::map<std::string, std::string> zirParams, ingestParams;
  const int outcome =
      neighbours_.checkSystemCompatibility(failureData, minimumOSVersion, zirParams, ingestParams);
  reportCompatibility(outcome, failureData, minimumOSVersion, zirParams, ingestParams);
}

// zirParams is taken by value so it can be moved into the event call.
void StartupChecks::reportCompatibility(int outcome, const std::string& failureData,
                                        const std::string& minimumOSVersion,
                                        std::map<std::string, std::string> zirParams,
                                        const std::map<std::string, std::string>& ingestParams) {
  // Outcome 1 gives "fail" and outcome 2 gives "old-version"; any other value, not just 0, counts
  // as a pass.
  const char* event = outcome == 1   ? "rez-compatibility-check-fail"
                      : outcome == 2 ? "rez-compatibility-check-old-version"
                                     : "rez-compatibility-check-pass";
  const char* value = outcome == 1   ? "not-compatible"
                      : outcome == 2 ? "older-version-compatible"
                                     : "current-version-compatible";
  neighbours_.zirEventWithParams(event, std::move(zirParams));
  // The event name also fills the context-guid argument of the ingest call.
  neighbours_.ingestEvent(event, kBootStrap, "detect", "system", value, ingestParams);
  // An older compatible version shows its own error with button kind 4 and does not set the
  // failure code.
  if (outcome == 2) {
    failure_.showError("InitErrorIncompatibleInstallOlderVersion", 4, "", "",
                       "InitErrorIncompatibleInstallOlderVersionTitle", "", false);
  } else if (outcome == 1 && !failureData.empty()) {
    failure_.showCompatibilityError(failureData, 0);
  } else if (outcome == 1) {
    // With no description, the install fails with code 21, and the OS error is shown only when a
    // minimum version is known.
    failure_.onInstallFailed(21, false);
    if (!minimumOSVersion.empty())
      failure_.showError("InitErrorIncompatibleOS", 0, "", minimumOSVersion, "", "", false);
  } else {
    // Only a passing outcome advances the workflow; every failure branch leaves the state as it
    // was.
    shared_.setState(SHOW_WELCOME_SCREEN);
  }
}
