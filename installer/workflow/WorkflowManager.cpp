#include "installer/workflow/WorkflowManager.h"

#include <unistd.h>

#include "app/ComponentLog.h"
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
      checks_(*neighbours_, shared_, failure_, actions_),
      welcome_(*neighbours_, shared_, failure_),
      surveyAndPii_(*neighbours_, shared_),
      desktopAppInstallation_(*neighbours_, shared_, failure_),
      productInstallation_(*neighbours_, shared_, failure_),
      stateNames_(WorkflowStateNames()),
      screenNames_(WorkflowScreenNames()),
      launcher_(*neighbours_, installHelper_) {}

WorkflowManager::~WorkflowManager() { joinThreads(); }

bool WorkflowManager::StartWorkflow() {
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
  if (elevatedChildLost(getState(), facts)) return endWithoutElevatedChild();
  if (skipped(getState())) return;
  if (!actions_.runPendingUIAction()) {
    syncStateToOtherProcess();
    return;
  }
  // The action may have moved the state (a retry, a restarted sign-in).
  const uint32_t state = getState();
  if (skipped(state) || IsWaitingState(state)) return;
  const auto name = stateNames_.find(static_cast<int>(state));
  Log(kivo::INFO, "Performing operations for state: %s",
      name == stateNames_.end() ? "" : name->second.c_str());
  performState(state, facts);
}

// In the child's states the parent only waits for the child's blocks, and
// relays the page's answers to it: with the channel down, nothing would ever
// move it on.
bool WorkflowManager::elevatedChildLost(uint32_t state, const WorkflowRunFacts& facts) {
  return !facts.administrator && !facts.elevatedChild && IsAdministratorState(state) &&
         !neighbours_->gatewayChannelUp();
}

// Whatever the child left pending or blocking (its error on the page) can
// no longer be answered.
void WorkflowManager::endWithoutElevatedChild() {
  Log(kivo::ERROR, "%s", "Error Case: In parent process and otherProcessNotActive");
  WorkflowSharedState::LogUIAction(UI_ACTION_NONE);
  withBlock([](WorkflowStateBlock& b) {
    b.currentUIAction = UI_ACTION_NONE;
    b.errorCode = 1;
    b.errorRetry = 0;
    WorkflowStateBlock::SetText(b.detailText, "OtherProcessInactive");
    b.state = FATAL_ERROR_STATE;
  });
}

int WorkflowManager::waitForWorkflowThread() {
  Log(kivo::DEBUG, "%s", "Waiting for workflowThread to terminate.");
  joinThreads();
  return static_cast<int>(getErrorCode());
}

void WorkflowManager::joinThreads() {
  if (workflowThread_.getHandle() != 0) workflowThread_.waitForFinish();
  installThread_.join();
}
