/*
 * Launches the desktop app and manages the lifetime of the workflow manager's thread.
 * StartWorkflow only logs an error and answers false, so no thread is started here. The destructor
 * and waitForWorkflowThread both go through joinThreads, which waits only when the thread has a
 * handle. launchOQV builds the app's command line from the window mode and an optional new
 * install-helper channel. It adds the Apps panel applet with a freshly written product
 * configuration file and the two workflow IDs, then starts the app through ProcessUtils.
 */
#include "app/workflow/WorkflowManager.h"

#include <vector>

#include "app/ApplicationContext.h"
#include "app/ComponentLog.h"
#include "app/WorkflowID.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/StringUtils.h"

using KIVOUtils::FileUtils;

namespace {

// All log lines from this file go under this component name, with an empty second field.
constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The context's ID when it has one, else the one kept in the workflow-ID file.
std::string WorkflowIdOr(const std::string& fromContext, int kind) {
  return fromContext.empty() ? WorkflowID::GetOrCreate(nullptr, kind) : fromContext;
}

}  // namespace

WorkflowManager::WorkflowManager() = default;

WorkflowManager::~WorkflowManager() { joinThreads(); }

// Answers empty when the utilities folder cannot be resolved. Otherwise it appends the bundle's
// relative path without checking that the file exists.
std::string WorkflowManager::desktopAppExecutable() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, path)) return "";
  FileUtils::AppendPath(path, "OQV");
  FileUtils::AppendPath(path, "Quorvane.app/Contents/MacOS/Quorvane");
  return path;
}

bool WorkflowManager::StartWorkflow() {
  Log(kivo::ERROR, "%s", "The workflow states are not part of this build; no workflow thread.");
  return false;
}

int WorkflowManager::waitForWorkflowThread() {
  Log(kivo::DEBUG, "%s", "Waiting for workflowThread to terminate.");
  joinThreads();
  return errorCode_;
}

void WorkflowManager::joinThreads() {
  // A zero handle means no thread was started, so there is nothing to wait for and the call does
  // nothing.
  if (workflowThread_.getHandle() != 0) workflowThread_.waitForFinish();
}

bool WorkflowManager::launchOQV(bool hideWindow, bool reinitSecondHelper) {
  Log(kivo::INFO, "%s", "Launching Oravo Quorvane");
  ApplicationContext* context = ApplicationContext::getInstance();
  std::vector<std::string> arguments;
  if (hideWindow) arguments.push_back("--showwindow=false");
  // A new GUID names the channel. The argument is passed even when the reinit command answers
  // anything but 1; that failure is only logged.
  if (reinitSecondHelper) {
    std::string channel;
    StringUtils::GUIDString(channel);
    if (installHelper_.SendReinitCommand(channel) != 1)
      Log(kivo::ERROR, "%s", "Failed to reinit second Install Helper");
    arguments.push_back("--helperBridgeName=" + channel);
  }
  // Applet arguments go on a shown launch, or on a hidden one once the Apps panel has reported
  // products. --inputXmlPath is added only when the temp folder resolves and the configuration
  // file is written.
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
  // True only for a sibling product whose desktop service this manager marked as launched.
  const bool prelaunched = context->isSiblingProduct() && desktopServiceLaunched_;
  arguments.push_back(std::string("--ovdPrelaunched=") + (prelaunched ? "true" : "false"));
  // LaunchProcess gets false for waiting, and it shows the app only when the window is not hidden.
  unsigned long processId = 0, exitStatus = 0;
  const int launchOption = 0;
  (void)KIVOUtils::ProcessUtils::LaunchProcess(desktopAppExecutable(), arguments, processId, false,
                                               exitStatus, !hideWindow, launchOption, nullptr);
  return true;
}
