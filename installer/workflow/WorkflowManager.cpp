#include "installer/workflow/WorkflowManager.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "app/ComponentLog.h"
#include "app/WorkflowID.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/ProductWorkflowNeighbours.h"
#include "installer/workflow/WorkflowFailure.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr useconds_t kStepPeriodMicroseconds = 50000;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The context's ID when it has one, else the one kept in the workflow-ID file.
std::string WorkflowIdOr(const std::string& fromContext, int kind) {
  return fromContext.empty() ? WorkflowID::GetOrCreate(nullptr, kind) : fromContext;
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
      stateNames_(WorkflowStateNames()),
      screenNames_(WorkflowScreenNames()) {}

WorkflowManager::~WorkflowManager() { joinThreads(); }

std::string WorkflowManager::desktopAppExecutable() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, path)) return "";
  FileUtils::AppendPath(path, "OQV");
  FileUtils::AppendPath(path, "Quorvane.app/Contents/MacOS/Quorvane");
  return path;
}

std::string WorkflowManager::desktopServiceExecutable() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, path)) return "";
  FileUtils::AppendPath(path, "OVD");
  FileUtils::AppendPath(path, "Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service");
  return path;
}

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

bool WorkflowManager::launchOQV(bool hideWindow, bool reinitSecondHelper) {
  Log(kivo::INFO, "%s", "Launching Oravo Quorvane");
  ApplicationContext* context = ApplicationContext::getInstance();
  std::vector<std::string> arguments;
  if (hideWindow) arguments.push_back("--showwindow=false");
  if (reinitSecondHelper) {
    std::string channel;
    StringUtils::GUIDString(channel);
    if (installHelper_.SendReinitCommand(channel) != 1)
      Log(kivo::ERROR, "%s", "Failed to reinit second Install Helper");
    arguments.push_back("--helperBridgeName=" + channel);
  }
  if (!hideWindow || !reportedProducts_.empty()) {
    arguments.push_back("--appletID=AppsPanel_BL");
    arguments.push_back("--appletVersion=1.0");
    std::string productInfo;
    if (FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, productInfo) &&
        FileUtils::AppendPath(productInfo, "productInfo.xml") &&
        context->getProductInfo().WriteConfigXml(productInfo, !hideWindow))
      arguments.push_back("--inputXmlPath=" + productInfo);
  }
  arguments.push_back("--rezWorkflowID=" +
                      WorkflowIdOr(context->getWorkflowId(), WorkflowID::kBootstrapWorkflow));
  arguments.push_back("--rezInstallerWorkflowID=" + WorkflowIdOr(context->getInstallerWorkflowId(),
                                                                 WorkflowID::kInstallerWorkflow));
  const bool prelaunched = neighbours_->runFacts().siblingProduct && desktopServiceLaunched_;
  arguments.push_back(std::string("--ovdPrelaunched=") + (prelaunched ? "true" : "false"));
  unsigned long processId = 0, exitStatus = 0;
  const int launchOption = 0;
  // The desktop app is the console user's program: a run as root never
  // hands it root.
  if (getuid() == 0 || geteuid() == 0) {
    (void)KIVOUtils::ProcessUtils::LaunchProcessDeElevated(
        desktopAppExecutable(), arguments, processId, false, exitStatus, !hideWindow, nullptr);
  } else {
    (void)KIVOUtils::ProcessUtils::LaunchProcess(desktopAppExecutable(), arguments, processId,
                                                 false, exitStatus, !hideWindow, launchOption,
                                                 nullptr);
  }
  return true;
}

bool WorkflowManager::recordProductLaunch() {
  neighbours_->zirEvent("rez-product-launch");
  neighbours_->ingestEvent("rez-product-launch", neighbours_->installTypeName(), "launch", "app",
                           "", {});
  neighbours_->pause(5000);
  return true;
}

bool WorkflowManager::preLaunchZadudovService() {
  if (!neighbours_->runFacts().siblingProduct || desktopServiceLaunched_) return true;
  Log(kivo::INFO, "%s", "Pre launching Oravo Zadudov Service");
  neighbours_->releaseLocks(false);
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::vector<std::string> arguments = {
      "--rezWorkflowID=" + WorkflowIdOr(context->getWorkflowId(), WorkflowID::kBootstrapWorkflow),
      "--rezInstallerWorkflowID=" +
          WorkflowIdOr(context->getInstallerWorkflowId(), WorkflowID::kInstallerWorkflow),
  };
  const std::string path = desktopServiceExecutable();
  unsigned long processId = 0, exitStatus = 0;
  errno = 0;
  if (!KIVOUtils::ProcessUtils::LaunchProcessDeElevated(path, arguments, processId, false,
                                                        exitStatus, true, nullptr)) {
    const int errorCode = errno;
    Log(kivo::ERROR,
        "Launched Oravo Zadudov Service from path %s with errorcode %d and returncode %d",
        path.c_str(), errorCode, static_cast<int>(exitStatus));
    return false;
  }
  desktopServiceLaunched_ = true;
  return true;
}
