/*
 * Drives a WorkflowManager through its state machine for many kinds of run and checks what each
 * run did. The checks cover the states it visited, the neighbour calls and analytics lines that
 * FakeWorkflowNeighbours recorded, its standard output, whether a step blocked, and the workflow
 * thread's exit code. Each Case sets the process facts and the fake's answers, a start state, and
 * a table of movers that stands in for the page, the install threads and the other process.
 * RunWalk applies a mover only when a step leaves the state unchanged. InOrder checks expected
 * lines as an ordered subsequence, so unlisted lines between them never fail a case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"

namespace {

using testing_support::FakeWorkflowNeighbours;
using Movers = std::map<uint32_t, uint32_t>;
using Lines = std::vector<std::string>;

// What the page and the install threads do in a waiting state.
const Movers kPageAndThreads = {
    {SHOWING_WELCOME_SCREEN, START_SIGNIN_WORKFLOW}, {SHOWING_SIGNIN_SCREEN, SIGNIN_COMPLETE},
    {SHOWING_SURVEY_SCREEN, SURVEY_SCREEN_SHOWN},    {SHOWING_PII_SCREEN, PII_SCREEN_SHOWN},
    {INSTALLING_OQV, POST_OQV_INSTALL_ADMIN},        {INSTALLING_PRODUCT, LAUNCH_PRODUCT_AND_OQV},
};

// Copies `movers` and overlays `more`, so an entry of `more` replaces one with the same
// from-state. For example, kParentMovers is kPageAndThreads plus DOWNLOAD_OQV_APPLICATION_XML →
// POST_OQV_INSTALL_PARENT.
Movers With(Movers movers, const Movers& more) {
  for (const auto& [from, to] : more) movers[from] = to;
  return movers;
}

// The elevated child's block reaches the parent once the desktop app is in.
const Movers kParentMovers =
    With(kPageAndThreads, {{DOWNLOAD_OQV_APPLICATION_XML, POST_OQV_INSTALL_PARENT}});
// The parent's block reaches the child once the main screen is up.
const Movers kChildMovers = With(kPageAndThreads, {{ACQUIRE_LOCKS, DOWNLOAD_OQV_APPLICATION_XML}});

// A silent run is also an administrator, which is why kSilentStates goes through
// DOWNLOAD_AND_LOAD_KPM and INSTALL_OQV with no screen states.
void SilentRun(FakeWorkflowNeighbours& f) {
  f.facts.silent = true;
  f.facts.administrator = true;
}
// Leaves every fact as the test sets it, so the run is neither silent, administrator nor elevated
// child; its expected states hold the screens but none of the install-library states.
void WindowedParent(FakeWorkflowNeighbours&) {}
// An elevated child is an administrator as well. Its expected states skip every screen and jump
// from ACQUIRE_LOCKS to DOWNLOAD_OQV_APPLICATION_XML through kChildMovers.
void ElevatedChild(FakeWorkflowNeighbours& f) {
  f.facts.administrator = true;
  f.facts.elevatedChild = true;
}

// The result of one walk: `states` holds the names visited with consecutive repeats collapsed, and
// `blocked` records that a step left the UI action at UI_ACTION_BLOCKED.
struct Walk {
  Lines states;
  bool blocked = false;
};

// Steps the machine as the workflow thread would, standing in for the page,
// the install threads and the other process with `movers` whenever a step
// leaves the state where it was. Stops at termination, at a blocked step, or
// when nothing moves the state on.
Walk RunWalk(WorkflowManager& manager, FakeWorkflowNeighbours& fake, uint32_t start,
             const Movers& movers) {
  // `at` throws for a state with no name, which fails the test instead of recording an empty name.
  const auto names = WorkflowStateNames();
  Walk walk;
  manager.setState(start);
  // The 100-step cap keeps a cycle in the movers from hanging the test. The fake's terminate flag
  // ends the walk once the run has terminated.
  for (int step = 0; step < 100 && !fake.terminate; ++step) {
    const uint32_t state = manager.getState();
    const std::string name = names.at(static_cast<int>(state));
    // Collapses repeats: a waiting state stepped several times before a mover acts appears once in
    // `states`.
    if (walk.states.empty() || walk.states.back() != name) walk.states.push_back(name);
    manager.PerformStateOperations();
    // A blocked UI action stops the walk where it stands. Each error-alert case expects this, with
    // `states` holding only the state it started in.
    if (manager.getCurrentUIAction() == UI_ACTION_BLOCKED) {
      walk.blocked = true;
      break;
    }
    // When the step itself moved the state, the next step runs at once; movers act only on a state
    // the machine left in place.
    if (manager.getState() != state) continue;
    const auto mover = movers.find(state);
    // No mover for a standing state ends the walk. For example, the test-workflow case stops in
    // SHOWING_PII_SCREEN because its movers cover only the welcome and sign-in screens.
    if (mover == movers.end()) break;
    manager.setState(mover->second);
  }
  return walk;
}

// `expected` appears in `actual` in this order, other lines between them.
::testing::AssertionResult InOrder(const Lines& expected, const Lines& actual) {
  // `next` counts the expected lines matched so far, and each actual line can match only
  // `expected[next]`. Expected {a, c} against actual {a, b, c} reaches 2 and succeeds; {c, a}
  // against the same matches only c and fails on "a".
  size_t next = 0;
  for (const std::string& line : actual)
    if (next < expected.size() && line == expected[next]) ++next;
  // An empty expected list succeeds at once, so a case can leave `calls` or `analytics` empty to
  // check nothing.
  if (next == expected.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : actual) all += "\n  " + line;
  // Names the first expected line not found and lists every actual line on its own indented line.
  return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in:" << all;
}

// One run to walk. `process` sets the facts of the kind of process and `answers` sets how the
// fake's neighbours reply. `start` is set before the first step. `states` and `output` must match
// exactly, while `calls` and `analytics` need only appear in order.
struct Case {
  const char* name;
  std::function<void(FakeWorkflowNeighbours&)> process;
  std::function<void(FakeWorkflowNeighbours&)> answers;
  uint32_t start;
  Movers movers;
  Lines states;
  Lines calls;
  Lines analytics;
  const char* output;
  int exitCode;
  bool blocked;
};

// Keeps every answer at the fake's default.
void NoAnswers(FakeWorkflowNeighbours&) {}

// A silent run skips the network check and every screen: after the proxy check it loads the
// install library, installs, and ends once POST_OQV_INSTALL_PARENT is left.
const Lines kSilentStates = {"ACQUIRE_LOCKS",
                             "CHECK_GENERAL_SYSTEM_REQUIREMENTS",
                             "CHECK_FOR_PROXY",
                             "DOWNLOAD_AND_LOAD_KPM",
                             "INSTALL_OQV",
                             "INSTALLING_OQV",
                             "POST_OQV_INSTALL_ADMIN",
                             "POST_OQV_INSTALL_PARENT",
                             "TERMINATE_REZ"};

// The windowed parent never enters DOWNLOAD_AND_LOAD_KPM or INSTALL_OQV. It leaves
// DOWNLOAD_OQV_APPLICATION_XML only through kParentMovers, standing in for the child's block, and
// goes from SHOW_PII_SCREEN straight to SHOW_MAIN_SCREEN because the default answers report the
// notice as already accepted.
const Lines kParentStates = {"ACQUIRE_LOCKS",
                             "CHECK_GENERAL_SYSTEM_REQUIREMENTS",
                             "CHECK_FOR_PROXY",
                             "CHECK_FOR_NETWORK",
                             "CHECK_PRODUCT_SYSTEM_REQUIREMENTS",
                             "SHOW_WELCOME_SCREEN",
                             "START_SIGNIN_WORKFLOW",
                             "SHOWING_SIGNIN_SCREEN",
                             "SIGNIN_COMPLETE",
                             "SHOW_SURVEY_SCREEN",
                             "SHOWING_SURVEY_SCREEN",
                             "SURVEY_SCREEN_SHOWN",
                             "SHOW_PII_SCREEN",
                             "SHOW_MAIN_SCREEN",
                             "DOWNLOAD_OQV_APPLICATION_XML",
                             "POST_OQV_INSTALL_PARENT",
                             "LAUNCH_PRODUCT_AND_OQV",
                             "TERMINATE_REZ"};

// Builds the cases afresh on each call. Their movers and expected lines are copied into each Case,
// and the test loop only reads them.
std::vector<Case> RunCases() {
  return {
      {"silent run installs and says so",
       SilentRun,
       [](FakeWorkflowNeighbours& f) { f.answers.remembered = true; },
       ACQUIRE_LOCKS,
       kPageAndThreads,
       kSilentStates,
       {"acquireLocks()", "checkGeneralSystemRequirements()", "fetchHardwareSummary()",
        "setViewProxyCredentials(stored-user,stored-secret)",
        "setAnalyticsProxyAuthentication(stored-user,stored-secret)", "sendProxyData()",
        "downloadAndLoadKPM()", "updateOQVProgress(5,1)", "startInstallWorkflow()",
        "updateOQVProgress(100,1)", "reBlessHelperTool()", "hideWindow()", "releaseLocks(0)",
        "quitView()"},
       {"ingest:|QVI Install|success|install|"},
       "Installation successful.\n",
       0,
       false},
      {"silent run whose install library fails",
       SilentRun,
       [](FakeWorkflowNeighbours& f) { f.answers.kpmError = 72; },
       ACQUIRE_LOCKS,
       kPageAndThreads,
       {"ACQUIRE_LOCKS", "CHECK_GENERAL_SYSTEM_REQUIREMENTS", "CHECK_FOR_PROXY",
        "DOWNLOAD_AND_LOAD_KPM", "TERMINATE_REZ"},
       {"downloadAndLoadKPM()", "hideWindow()", "releaseLocks(0)", "quitView()"},
       {},
       "Installation failed with error code: 72\n",
       72,
       false},
      {"silent run that finds another installer",
       SilentRun,
       [](FakeWorkflowNeighbours& f) {
         // A lock answer carrying code 81 sends ACQUIRE_LOCKS straight to TERMINATE_REZ. The code
         // then appears in the printed failure line and is also the exit code.
         f.answers.locks = {81, false, "BootsrapperLockAcquireFailed"};
       },
       ACQUIRE_LOCKS,
       kPageAndThreads,
       {"ACQUIRE_LOCKS", "TERMINATE_REZ"},
       {"acquireLocks()", "hideWindow()"},
       {},
       "Installation failed with error code: 81\n",
       81,
       false},
      {"silent run on a case-sensitive volume",
       SilentRun,
       [](FakeWorkflowNeighbours& f) {
         // Requirements answered with code 22 end the run right after
         // CHECK_GENERAL_SYSTEM_REQUIREMENTS. The empty `calls` and `analytics` lists check
         // nothing, so only the states, the output and the exit code 22 are tested.
         f.answers.requirements = {22, false, ""};
       },
       ACQUIRE_LOCKS,
       kPageAndThreads,
       {"ACQUIRE_LOCKS", "CHECK_GENERAL_SYSTEM_REQUIREMENTS", "TERMINATE_REZ"},
       {},
       {},
       "Installation failed with error code: 22\n",
       22,
       false},
      {"windowed parent skips the administrator states",
       WindowedParent,
       NoAnswers,
       ACQUIRE_LOCKS,
       kParentMovers,
       kParentStates,
       {"acquireLocks()",
        "checkGeneralSystemRequirements()",
        "fetchHardwareSummary()",
        "showSpinnerScreen()",
        "startNetworkCheck()",
        "startProductsDataFetch(QSTD)",
        "checkSystemCompatibility()",
        "setSignInProxyCredentials(,)",
        "startSignInView()",
        "initWithDeviceToken()",
        "prepareSurvey()",
        "fetchSurvey()",
        "showSurveyScreen(0)",
        "sendSurveyLoadBeacon()",
        "showSpinnerScreen()",
        "submitSurvey()",
        "showMainScreen()",
        "fetchFeaturesData()",
        "sendInitData()",
        "reBlessHelperTool()",
        "handshakeInstallHelper(pipe-2)",
        "releaseLocks(1)",
        "acquireOqvInstallLock()",
        "storeDeviceToken()",
        "showLaunchingProductScreen()",
        "releaseLocks(0)",
        "launchProduct()",
        "launchDesktopApp(1,1)",
        "pause(10000)",
        "loadOQVLaunchAgent()",
        "startCleanupCopy()",
        "hideWindow()",
        "releaseLocks(0)",
        "quitView()"},
       {"zir:rez-compatibility-check-pass eventType=rez-compatibility-check-pass "
        "osVersion=10.15.7",
        "ingest:rez-compatibility-check-pass|Boot Strap|detect|system|current-version-compatible"
        " qvi.os_version=10.15.7",
        "ingest:|RIVO|check|signed-on-device|no", "ingest:|RIVO|check|signed-on-web|no",
        "zir:rez-welcome-skipped", "ingest:rez-welcome-skipped|SSO|check|sso-experience|no",
        "ingest:rez-login|RIVO|success|signin|rivo", "ingest:|Survey|check|survey-filled|no",
        "ingest:rez-pii-already-accepted|PII|check|pii-accepted-on-device|yes",
        "pii-consent:1 locale=en_US oravoID=account-1", "zir:rez-carousel-load-start",
        "ingest:|QVI Install|success|install|"},
       "",
       0,
       false},
      {"elevated child performs only the administrator states",
       ElevatedChild,
       NoAnswers,
       ACQUIRE_LOCKS,
       kChildMovers,
       {"ACQUIRE_LOCKS", "DOWNLOAD_OQV_APPLICATION_XML", "DOWNLOAD_AND_LOAD_KPM", "INSTALL_OQV",
        "INSTALLING_OQV", "POST_OQV_INSTALL_ADMIN", "TERMINATE_REZ"},
       {"downloadApplicationsXml()", "updateOQVProgress(2,1)", "sendValueToOtherProcess(6.0.0.1)",
        "updateOQVInstallWeightage(123456,0)", "downloadAndLoadKPM()", "updateOQVProgress(5,1)",
        "startInstallWorkflow()", "launchInstallHelper(pipe-2)", "updateOQVProgress(100,1)",
        "hideWindow()", "releaseLocks(0)", "quitView()"},
       {},
       "",
       0,
       false},
      {"administrator run of the hub app from a local copy",
       [](FakeWorkflowNeighbours& f) {
         // An administrator that is not an elevated child runs the screens and the administrator
         // states in one process. It then goes through INSTALL_PRODUCT and INSTALLING_PRODUCT,
         // which kPageAndThreads moves on to LAUNCH_PRODUCT_AND_OQV.
         f.facts.administrator = true;
         f.facts.hubApp = true;
         f.facts.installSource = 1;
       },
       [](FakeWorkflowNeighbours& f) {
         // Being signed in and the survey answer 2 skip the SHOWING_ sign-in and survey states and
         // log the already-signed-in and survey-skipped lines. The asynchronous install shows up
         // as installAsyncProducts().
         f.answers.asyncInstall = true;
         f.answers.furtherProducts = 2;
         f.answers.signedIn = true;
         f.answers.survey = 2;
       },
       ACQUIRE_LOCKS,
       kPageAndThreads,
       {"ACQUIRE_LOCKS",
        "CHECK_GENERAL_SYSTEM_REQUIREMENTS",
        "CHECK_FOR_PROXY",
        "CHECK_FOR_NETWORK",
        "CHECK_PRODUCT_SYSTEM_REQUIREMENTS",
        "SHOW_WELCOME_SCREEN",
        "START_SIGNIN_WORKFLOW",
        "SHOW_SURVEY_SCREEN",
        "SHOW_PII_SCREEN",
        "SHOW_MAIN_SCREEN",
        "DOWNLOAD_OQV_APPLICATION_XML",
        "DOWNLOAD_AND_LOAD_KPM",
        "INSTALL_OQV",
        "INSTALLING_OQV",
        "POST_OQV_INSTALL_ADMIN",
        "POST_OQV_INSTALL_PARENT",
        "INSTALL_PRODUCT",
        "INSTALLING_PRODUCT",
        "LAUNCH_PRODUCT_AND_OQV",
        "TERMINATE_REZ"},
       {"startNetworkCheck()", "startProductsDataThread()", "updateOQVInstallWeightage(,80)",
        "launchInstallHelper(pipe-1)", "launchInstallHelper(pipe-2)", "installAsyncProducts()",
        "updateProductProgress(1)", "startProductInstallWorkflow()", "launchExperienceProcess()",
        "pause(5000)", "launchDesktopApp(0,1)", "pause(1000)", "hideDockIcon()", "pause(500)",
        "loadOQVLaunchAgent()", "startCleanupCopy()"},
       {"zir:rez-already-signed-in", "ingest:rez-already-signed-in|RIVO|check|signed-on-device|yes",
        "zir:rez-survey-skipped", "ingest:rez-survey-skipped|Survey|check|survey-filled|yes"},
       "",
       0,
       false},
      {"test workflow parks after the main screen",
       [](FakeWorkflowNeighbours& f) { f.facts.testWorkflow = true; },
       NoAnswers,
       SHOW_WELCOME_SCREEN,
       {{SHOWING_WELCOME_SCREEN, START_SIGNIN_WORKFLOW}, {SHOWING_SIGNIN_SCREEN, SIGNIN_COMPLETE}},
       {"SHOW_WELCOME_SCREEN", "SHOWING_WELCOME_SCREEN", "START_SIGNIN_WORKFLOW",
        "SHOWING_SIGNIN_SCREEN", "SIGNIN_COMPLETE", "SHOW_MAIN_SCREEN", "SHOWING_PII_SCREEN"},
       {"showWelcomeScreen(0,0,0)", "startSignInView()", "showMainScreen()",
        "updateProductProgress(100)"},
       {},
       "",
       0,
       false},
      {"network check asks for proxy credentials",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.network = 2; },
       CHECK_FOR_NETWORK,
       kParentMovers,
       {"CHECK_FOR_NETWORK"},
       {"showSpinnerScreen()", "showProxyAlert()"},
       {},
       "",
       0,
       true},
      {"network unavailable offers a retry",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.network = 1; },
       CHECK_FOR_NETWORK,
       kParentMovers,
       {"CHECK_FOR_NETWORK"},
       {"showErrorAlert(OQVInstallNetworkUnavailable,2,P206,,,,0)"},
       {},
       "",
       0,
       true},
      {"only an older version is compatible",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.compatibility = 2; },
       CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
       kParentMovers,
       {"CHECK_PRODUCT_SYSTEM_REQUIREMENTS"},
       {"showErrorAlert(InitErrorIncompatibleInstallOlderVersion,4,,,"
        "InitErrorIncompatibleInstallOlderVersionTitle,,0)"},
       {"zir:rez-compatibility-check-old-version eventType=rez-compatibility-check-old-version "
        "osVersion=10.15.7",
        "ingest:rez-compatibility-check-old-version|Boot Strap|detect|system|"
        "older-version-compatible qvi.os_version=10.15.7"},
       "",
       0,
       true},
      {"incompatible with failure data",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) {
         // With failure data, incompatibility shows the compatibility alert carrying that data
         // unchanged, and the walk blocks there.
         f.answers.compatibility = 1;
         f.answers.failureData = "{\"gpu\":false}";
       },
       CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
       kParentMovers,
       {"CHECK_PRODUCT_SYSTEM_REQUIREMENTS"},
       {"showCompatibilityErrorAlert({\"gpu\":false})"},
       {"ingest:rez-compatibility-check-fail|Boot Strap|detect|system|not-compatible"
        " qvi.os_version=10.15.7"},
       "",
       0,
       true},
      {"incompatible operating system",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) {
         // With a minimum OS version, incompatibility shows a generic OS alert and then one naming
         // "11.0".
         f.answers.compatibility = 1;
         f.answers.minimumOSVersion = "11.0";
       },
       CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
       kParentMovers,
       {"CHECK_PRODUCT_SYSTEM_REQUIREMENTS"},
       {"showErrorAlert(InitErrorIncompatibleOSGeneric,0,,,,,0)",
        "showErrorAlert(InitErrorIncompatibleOS,0,,11.0,,,0)"},
       {},
       "",
       0,
       true},
      {"app-store copy is launched instead",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.appStoreCopy = true; },
       CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
       kParentMovers,
       {"CHECK_PRODUCT_SYSTEM_REQUIREMENTS", "LAUNCH_ALREADY_INSTALLED_PRODUCT", "TERMINATE_REZ"},
       {"showLaunchingProductScreen()", "releaseLocks(0)",
        "launchAppViaOpen(/Applications/Product.app)", "pause(10000)", "startCleanupCopy()",
        "hideWindow()"},
       {"zir:rez-appstore-product-launch",
        "ingest:rez-appstore-product-launch|Boot Strap|click|launch|app-store"},
       "",
       0,
       false},
      {"elevation, web sign-on and notice on the welcome page",
       [](FakeWorkflowNeighbours& f) {
         // With the switch on and a web user, the welcome page is prepared for web sign-on and
         // shown with all three flags set. Because the notice was not yet accepted,
         // SHOW_PII_SCREEN moves to PII_SCREEN_SHOWN and saves the acceptance, with no
         // SHOWING_PII_SCREEN state.
         f.facts.elevationSsoPiiSwitch = true;
         f.facts.userGuid = "web-user";
         f.facts.surveyEnabled = false;
       },
       [](FakeWorkflowNeighbours& f) { f.answers.piiAccepted = false; },
       SHOW_WELCOME_SCREEN,
       kParentMovers,
       {"SHOW_WELCOME_SCREEN", "SHOWING_WELCOME_SCREEN", "START_SIGNIN_WORKFLOW",
        "SHOWING_SIGNIN_SCREEN", "SIGNIN_COMPLETE", "SHOW_SURVEY_SCREEN", "SHOW_PII_SCREEN",
        "PII_SCREEN_SHOWN", "SHOW_MAIN_SCREEN", "DOWNLOAD_OQV_APPLICATION_XML",
        "POST_OQV_INSTALL_PARENT", "LAUNCH_PRODUCT_AND_OQV", "TERMINATE_REZ"},
       {"prepareWebSso()", "showWelcomeScreen(1,1,1)", "savePIINoticeAcceptance(1)"},
       {"ingest:|Elevation+SSO+PII|check|pii-accepted-on-device|no",
        "ingest:|Elevation+SSO+PII|check|signed-on-device|no",
        "ingest:|Elevation+SSO+PII|check|signed-on-web|yes",
        "ingest:rez-webSSO-welcome|Elevation+SSO+PII|check|sso-experience|yes", "zir:rez-welcome",
        "ingest:rez-welcome|Elevation+SSO+PII|render|welcome-page|", "zir:rez-login",
        "ingest:rez-login|Elevation+SSO+PII|success|signin|rivo", "zir:rez-survey-skipped",
        "ingest:rez-survey-skipped|Survey|check|survey-filled|skipped"},
       "",
       0,
       false},
      {"administrator with nothing to welcome whose gateway fails",
       [](FakeWorkflowNeighbours& f) {
         // A signed-in administrator under the switch starts the message gateway from
         // SHOW_WELCOME_SCREEN. When the gateway fails, a generic P1 alert blocks the walk before
         // any other state.
         f.facts.administrator = true;
         f.facts.elevationSsoPiiSwitch = true;
       },
       [](FakeWorkflowNeighbours& f) {
         f.answers.signedIn = true;
         f.answers.gatewayStarts = false;
       },
       SHOW_WELCOME_SCREEN,
       kPageAndThreads,
       {"SHOW_WELCOME_SCREEN"},
       {"startMessageGateway()", "showErrorAlert(InitErrorGeneric,0,P1,,,,0)"},
       {},
       "",
       0,
       true},
      {"parent whose child is not there",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.channelUp = false; },
       SHOW_MAIN_SCREEN,
       kParentMovers,
       {"SHOW_MAIN_SCREEN"},
       {"showMainScreen()", "showErrorAlert(InitErrorGeneric,0,P1,,,,0)"},
       {},
       "",
       0,
       true},
      {"parent whose child went away during the child's work ends",
       WindowedParent,
       [](FakeWorkflowNeighbours& f) { f.answers.channelUp = false; },
       DOWNLOAD_OQV_APPLICATION_XML,
       kParentMovers,
       {"DOWNLOAD_OQV_APPLICATION_XML", "FATAL_ERROR_STATE"},
       {"hideWindow()", "releaseLocks(0)", "quitView()"},
       {},
       "",
       1,
       false},
      {"failed applications download stays behind its error",
       ElevatedChild,
       [](FakeWorkflowNeighbours& f) { f.answers.applicationsXmlError = 207; },
       DOWNLOAD_OQV_APPLICATION_XML,
       kChildMovers,
       {"DOWNLOAD_OQV_APPLICATION_XML"},
       {"downloadApplicationsXml()", "showErrorAlert(OQVInstallDownloadServerErr,2,P207,,,,0)"},
       {},
       "",
       0,
       true},
      {"unreadable applications description",
       ElevatedChild,
       [](FakeWorkflowNeighbours& f) { f.answers.applicationsXmlParses = false; },
       DOWNLOAD_OQV_APPLICATION_XML,
       kChildMovers,
       {"DOWNLOAD_OQV_APPLICATION_XML"},
       {"updateOQVProgress(2,1)", "showErrorAlert(OQVInstallFileAccessErrorInstall,0,P48,,,,0)"},
       {},
       "",
       0,
       true},
      {"install thread that does not start ends the run",
       ElevatedChild,
       [](FakeWorkflowNeighbours& f) { f.answers.installStarts = false; },
       INSTALL_OQV,
       kChildMovers,
       {"INSTALL_OQV", "TERMINATE_REZ"},
       {"startInstallWorkflow()", "quitView()"},
       {},
       "",
       0,
       false},
      {"survey and notice switched off",
       [](FakeWorkflowNeighbours& f) {
         // With both the survey and the notice off, each screen is skipped, logged with "skipped",
         // and the run goes straight to the main screen.
         f.facts.surveyEnabled = false;
         f.facts.piiEnabled = false;
       },
       NoAnswers,
       SHOW_SURVEY_SCREEN,
       kParentMovers,
       {"SHOW_SURVEY_SCREEN", "SHOW_PII_SCREEN", "SHOW_MAIN_SCREEN", "DOWNLOAD_OQV_APPLICATION_XML",
        "POST_OQV_INSTALL_PARENT", "LAUNCH_PRODUCT_AND_OQV", "TERMINATE_REZ"},
       {},
       {"zir:rez-survey-skipped", "ingest:rez-survey-skipped|Survey|check|survey-filled|skipped",
        "zir:rez-pii-skipped", "ingest:rez-pii-skipped|PII|check|pii-accepted-on-device|skipped"},
       "",
       0,
       false},
  };
}

// Each case gets a fresh fake and manager, so nothing recorded by one run leaks into the next.
TEST(WorkflowStateWalk, VisitsTheStatesOfEachRun) {
  for (const Case& c : RunCases()) {
    SCOPED_TRACE(c.name);
    // The manager takes ownership of the fake, so a reference is kept before the move to read the
    // recorded calls and output afterwards.
    auto owned = std::make_unique<FakeWorkflowNeighbours>();
    FakeWorkflowNeighbours& fake = *owned;
    // These shared facts are set before `process` and `answers`, so any case can override them.
    fake.facts.sapCode = "QSTD";
    fake.facts.locale = "en_US";
    fake.facts.surveyEnabled = true;
    fake.facts.piiEnabled = true;
    fake.facts.installHelperPipeName = "pipe-1";
    fake.facts.installHelper2PipeName = "pipe-2";
    c.process(fake);
    c.answers(fake);
    WorkflowManager manager(std::move(owned));
    // Gives the fake a pointer back to the manager once the manager exists.
    fake.manager = &manager;
    const Walk walk = RunWalk(manager, fake, c.start, c.movers);
    EXPECT_EQ(walk.states, c.states);
    EXPECT_TRUE(InOrder(c.calls, fake.calls));
    EXPECT_TRUE(InOrder(c.analytics, fake.analytics));
    EXPECT_EQ(fake.standardOutput, c.output);
    EXPECT_EQ(walk.blocked, c.blocked);
    // The exit code is read after the walk: for example 72 when the install library fails, and 1
    // when the parent's child went away.
    EXPECT_EQ(manager.waitForWorkflowThread(), c.exitCode);
  }
}

}  // namespace
