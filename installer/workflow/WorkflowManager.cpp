/*
 * Builds every part of the workflow around one set of neighbours and drives the polled state
 * machine. StartWorkflow sets the first state and starts a native thread that sleeps 50 ms and
 * then calls PerformStateOperations, until the neighbours report terminating. Each step does the
 * following in order: reads the run facts once, ends the run when the unelevated parent has lost
 * its elevated child, skips the other process's states, runs the pending page action, checks the
 * install lock for administrator states, and hands the state to performState. joinThreads, which
 * the destructor also calls, waits for the workflow thread and both install threads.
 */
#include "installer/workflow/WorkflowManager.h"

#include <unistd.h>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "installer/workflow/ProductWorkflowNeighbours.h"
#include "installer/workflow/WorkflowFailure.h"

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr useconds_t kStepPeriodMicroseconds = 50000;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

}  // namespace

WorkflowManager::WorkflowManager()
    : WorkflowManager([](WorkflowManager& manager) -> std::unique_ptr<WorkflowNeighbours> {
        return std::make_unique<ProductWorkflowNeighbours>(manager);
      }) {}

WorkflowManager::WorkflowManager(std::unique_ptr<WorkflowNeighbours> neighbours)
    : WorkflowManager([&neighbours](WorkflowManager&) { return std::move(neighbours); }) {}

// The neighbours only keep the manager they are made for: the parts made
// after them may be handed them.
WorkflowManager::WorkflowManager(const NeighboursFactory& makeNeighbours)
    : neighbours_(makeNeighbours(*this)),
      shared_(*neighbours_),
      failure_(*neighbours_, shared_),
      actions_(*neighbours_, shared_),
      loader_(*neighbours_, failure_),
      installThread_(*neighbours_, shared_, failure_, loader_),
      productInstallThread_(*neighbours_, shared_, failure_),
      checks_(*neighbours_, shared_, failure_, actions_),
      welcome_(*neighbours_, shared_, failure_),
      surveyAndPii_(*neighbours_, shared_),
      desktopAppInstallation_(*neighbours_, shared_, failure_),
      productInstallation_(*neighbours_, shared_, failure_, actions_),
      end_(*neighbours_, shared_),
      stateNames_(WorkflowStateNames()),
      screenNames_(WorkflowScreenNames()),
      launcher_(*neighbours_, installHelper_) {}

WorkflowManager::~WorkflowManager() { joinThreads(); }

bool WorkflowManager::StartWorkflow() {
  // A nonzero handle means a thread was already created, so the state is left alone and the call
  // still reports success.
  if (workflowThread_.getHandle() != 0) {
    Log(kivo::WARN, "StartWorkflow: thread (%d) is already running",
        static_cast<int>(workflowThread_.getHandle()));
    return true;
  }
  setState(neighbours_->runFacts().testWorkflow ? SHOW_WELCOME_SCREEN : ACQUIRE_LOCKS);
  if (!workflowThread_.createNativeThread(&WorkflowManager::WorkflowThreadProc, this)) {
    Log(kivo::WARN, "%s", "failed to create a new worker thread.");
    return false;
  }
  return true;
}

void WorkflowManager::WorkflowThreadProc(void* argument) {
  auto* manager = static_cast<WorkflowManager*>(argument);
  // The flag is read before each sleep, so a flag set during a sleep lets exactly one more step
  // run.
  while (!manager->neighbours_->isTerminating()) {
    usleep(kStepPeriodMicroseconds);
    manager->PerformStateOperations();
  }
}

void WorkflowManager::PerformStateOperations() {
  const WorkflowRunFacts facts = neighbours_->runFacts();
  const auto skipped = [&facts](uint32_t state) {
    return (IsParentState(state) && facts.elevatedChild) ||
           (IsAdministratorState(state) && !facts.administrator);
  };
  // This check comes before the skip test because the unelevated parent skips every administrator
  // state. Without it, the parent would wait in such a state forever once the child is gone.
  if (elevatedChildLost(getState(), facts)) return endWithoutElevatedChild();
  if (skipped(getState())) return;
  // When no action can run, the step performs nothing and only offers the state block to the other
  // process.
  if (!actions_.runPendingUIAction()) {
    syncStateToOtherProcess();
    return;
  }
  // The action may have moved the state (a retry, a restarted sign-in).
  const uint32_t state = getState();
  // The action may have moved the run to a skipped or waiting state; in either case nothing is
  // performed, and the thread polls again 50 ms later.
  if (skipped(state) || IsWaitingState(state)) return;
  const auto name = stateNames_.find(static_cast<int>(state));
  Log(kivo::INFO, "Performing operations for state: %s",
      name == stateNames_.end() ? "" : name->second.c_str());
  // What the administrator states install, no two runs install at once.
  if (IsAdministratorState(state) && !desktopAppInstallation_.acquireInstallLock()) return;
  // Example: the elevated child in DOWNLOAD_AND_LOAD_KPM asks for the lock once. If the lock is
  // free, it moves on to INSTALL_OQV; if it is held, the state is not performed.
  performState(state, facts);
}

// What each state performs, by the class whose job it is; states that are
// not listed do nothing.
void WorkflowManager::performState(uint32_t state, const WorkflowRunFacts& facts) {
  // The test workflow starts in SHOW_WELCOME_SCREEN, whose handler leaves the run in
  // SHOWING_WELCOME_SCREEN. No case lists that state, so it performs nothing.
  switch (state) {
    case ACQUIRE_LOCKS:
      return checks_.acquireLocks();
    case CHECK_GENERAL_SYSTEM_REQUIREMENTS:
      return checks_.checkGeneralSystemRequirements();
    case CHECK_FOR_PROXY:
      return checks_.checkForProxy(facts);
    case CHECK_FOR_NETWORK:
      return checks_.checkForNetwork(facts);
    case CHECK_PRODUCT_SYSTEM_REQUIREMENTS:
      return checks_.checkProductSystemRequirements(facts);
    case SHOW_WELCOME_SCREEN:
      return welcome_.showWelcomeScreen(facts);
    case START_SIGNIN_WORKFLOW:
      return welcome_.startSignIn();
    case SIGNIN_COMPLETE:
      return welcome_.signInComplete(facts);
    case SHOW_SURVEY_SCREEN:
      return surveyAndPii_.showSurveyScreen(facts);
    case SURVEY_SCREEN_SHOWN:
      return surveyAndPii_.surveyScreenShown();
    case SHOW_PII_SCREEN:
      return surveyAndPii_.showPiiScreen(facts, welcome_.piiNotice());
    case PII_SCREEN_SHOWN:
      return surveyAndPii_.piiScreenShown(welcome_.piiNotice());
    case SHOW_MAIN_SCREEN:
      return productInstallation_.showMainScreen(facts);
    case DOWNLOAD_OQV_APPLICATION_XML:
      return desktopAppInstallation_.downloadApplicationsXml(facts);
    case DOWNLOAD_AND_LOAD_KPM:
      return desktopAppInstallation_.downloadAndLoadKpm();
    case INSTALL_OQV:
      return desktopAppInstallation_.installOqv();
    case POST_OQV_INSTALL_ADMIN:
      return desktopAppInstallation_.postOqvInstallAdmin(facts);
    case POST_OQV_INSTALL_PARENT:
      return productInstallation_.postOqvInstallParent(facts);
    case INSTALL_PRODUCT:
      return productInstallation_.installProduct();
    case LAUNCH_PRODUCT_AND_OQV:
      return end_.launchProductAndOqv(facts);
    case LAUNCH_ALREADY_INSTALLED_PRODUCT:
      return end_.launchAlreadyInstalledProduct(checks_.appStoreCopyPath());
    case FATAL_ERROR_STATE:
    case TERMINATE_REZ:
      return end_.terminate();
    default:
      return;
  }
}

// In the child's states the parent only waits for the child's blocks, and
// relays the page's answers to it: with the channel down, nothing would ever
// move it on.
bool WorkflowManager::elevatedChildLost(uint32_t state, const WorkflowRunFacts& facts) {
  // Example: with administrator and elevatedChild both false, state DOWNLOAD_OQV_APPLICATION_XML
  // and the channel down, this returns true. With the channel up it returns false, and the parent
  // keeps waiting.
  return !facts.administrator && !facts.elevatedChild && IsAdministratorState(state) &&
         !neighbours_->gatewayChannelUp();
}

// Whatever the child left pending or blocking (its error on the page) can
// no longer be answered.
void WorkflowManager::endWithoutElevatedChild() {
  Log(kivo::ERROR, "%s", "Error Case: In parent process and otherProcessNotActive");
  // This step only writes FATAL_ERROR_STATE. The parent does not skip that state, so the next step
  // performs it and terminates the run.
  endWithError(1, "OtherProcessInactive");
}

void WorkflowManager::endWithError(uint32_t errorCode, const char* detail) {
  WorkflowSharedState::LogUIAction(UI_ACTION_NONE);
  // All fields are written in one withBlock call, so no reader sees FATAL_ERROR_STATE without its
  // code and detail.
  shared_.withBlock([errorCode, detail](WorkflowStateBlock& b) {
    b.currentUIAction = UI_ACTION_NONE;
    b.errorCode = errorCode;
    b.errorRetry = 0;
    WorkflowStateBlock::SetText(b.detailText, detail);
    b.state = FATAL_ERROR_STATE;
  });
}

int WorkflowManager::waitForWorkflowThread() {
  Log(kivo::DEBUG, "%s", "Waiting for workflowThread to terminate.");
  joinThreads();
  // The code is read after the join, so it is whatever the last step left. It is 0 on a successful
  // silent run and 72 when the install library is rejected.
  return static_cast<int>(getErrorCode());
}

void WorkflowManager::joinThreads() {
  // The handle is zero when no workflow thread was ever started; the install threads are joined
  // either way.
  if (workflowThread_.getHandle() != 0) workflowThread_.waitForFinish();
  installThread_.join();
  productInstallThread_.stopAndJoin();
}
