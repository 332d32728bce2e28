/*
 * Resolves where the desktop app, the desktop service, the experience bundle and the launch agent
 * live, and starts each one through ProcessUtils. Launches run as the console user whenever the
 * process holds root. launchOQV builds its options from its flags, from the ApplicationContext's
 * product info and workflow IDs, and from desktopServiceLaunched_. Only a successful
 * preLaunchZadudovService sets that flag, so the service must be pre-launched before launchOQV for
 * the app to hear "--ovdPrelaunched=true". recordProductLaunch sends its events through the
 * neighbours and then blocks for the pause.
 */
#include "installer/workflow/DesktopAppLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/ProcessUtils.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/WorkflowID.h"
#include "installer/ApplicationContext.h"
#include "installer/workflow/DesktopAppLaunchFolder.h"
#include "installer/workflow/WorkflowNeighbours.h"
#include "messaging/InstallHelperInterface.h"

using KIVOUtils::FileUtils;

namespace {

// Every log line from this file is tagged with this component name, which the tests look for.
constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// The context's ID when it has one, else the one kept in the workflow-ID file.
std::string WorkflowIdOr(const std::string& fromContext, int kind) {
  return fromContext.empty() ? WorkflowID::GetOrCreate(nullptr, kind) : fromContext;
}

// The launch configuration written as "productInfo.xml" in a new folder of
// this launch's own, which replaces those of this user's earlier launches;
// "" (and no folder left) when it could not be written.
std::string WriteProductInfo(ProductInfo& productInfo, bool withActionList) {
  std::string temporary, folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temporary)) return "";
  // Earlier folders are removed before this launch's folder is made, so RemoveEarlier can never
  // take the new one.
  DesktopAppLaunchFolder::RemoveEarlier(temporary);
  if (!DesktopAppLaunchFolder::Make(temporary, folder)) return "";
  std::string path = folder;
  FileUtils::AppendPath(path, "productInfo.xml");
  if (productInfo.WriteConfigXml(path, withActionList)) return path;
  DesktopAppLaunchFolder::Remove(folder);
  return "";
}

}  // namespace

DesktopAppLauncher::DesktopAppLauncher(WorkflowNeighbours& neighbours,
                                       InstallHelperInterface& installHelper)
    : neighbours_(neighbours), installHelper_(installHelper) {}

std::string DesktopAppLauncher::desktopAppExecutable() {
  std::string path;
  // Yields "" when the utilities folder cannot be resolved; the same applies to the service's path
  // below.
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, path)) return "";
  FileUtils::AppendPath(path, "OQV");
  FileUtils::AppendPath(path, "Quorvane.app/Contents/MacOS/Quorvane");
  return path;
}

std::string DesktopAppLauncher::desktopServiceExecutable() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, path)) return "";
  FileUtils::AppendPath(path, "OVD");
  FileUtils::AppendPath(path, "Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service");
  return path;
}

bool DesktopAppLauncher::launchOQV(bool hideWindow, bool reinitSecondHelper,
                                   bool productsReported) {
  Log(kivo::INFO, "%s", "Launching Oravo Quorvane");
  ApplicationContext* context = ApplicationContext::getInstance();
  std::vector<std::string> arguments;
  // The push order fixes the option positions; a hidden launch puts "--showwindow=false" first and
  // the helper channel second.
  if (hideWindow) arguments.push_back("--showwindow=false");
  if (reinitSecondHelper) {
    std::string channel;
    // A fresh GUID string is made on each call and given both to the helper and to the app. The
    // option is still passed when the reinit command fails.
    StringUtils::GUIDString(channel);
    if (!installHelper_.SendReinitCommand(channel))
      Log(kivo::ERROR, "%s", "Failed to reinit second Install Helper");
    arguments.push_back("--helperBridgeName=" + channel);
  }
  // For example, hidden with no products reported skips the applet and writes no launch folder.
  // Shown writes the configuration with its action list. Hidden with products reported writes it
  // without the list.
  if (!hideWindow || productsReported) {
    arguments.push_back("--appletID=AppsPanel_BL");
    arguments.push_back("--appletVersion=1.0");
    const std::string productInfo = WriteProductInfo(context->getProductInfo(), !hideWindow);
    // If the file could not be written, the applet options are still passed, but without a
    // configuration path.
    if (!productInfo.empty()) arguments.push_back("--inputXmlPath=" + productInfo);
  }
  arguments.push_back("--rezWorkflowID=" +
                      WorkflowIdOr(context->getWorkflowId(), WorkflowID::kBootstrapWorkflow));
  arguments.push_back("--rezInstallerWorkflowID=" + WorkflowIdOr(context->getInstallerWorkflowId(),
                                                                 WorkflowID::kInstallerWorkflow));
  // This is true only in a sibling-product run after a pre-launch that succeeded; a failed
  // pre-launch leaves it false.
  const bool prelaunched = neighbours_.runFacts().siblingProduct && desktopServiceLaunched_;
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

bool DesktopAppLauncher::recordProductLaunch() {
  neighbours_.zirEvent("rez-product-launch");
  neighbours_.ingestEvent("rez-product-launch", neighbours_.installTypeName(), "launch", "app", "",
                          {});
  // Blocks the calling thread for the whole 5000.
  neighbours_.pause(5000);
  return true;
}

bool DesktopAppLauncher::preLaunchZadudovService() {
  // Returning early means a repeat call or a run without the sibling product releases no locks and
  // starts nothing.
  if (!neighbours_.runFacts().siblingProduct || desktopServiceLaunched_) return true;
  Log(kivo::INFO, "%s", "Pre launching Oravo Zadudov Service");
  // The locks are released even when the launch then fails, and again on every retry.
  neighbours_.releaseLocks(false);
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::vector<std::string> arguments = {
      "--rezWorkflowID=" + WorkflowIdOr(context->getWorkflowId(), WorkflowID::kBootstrapWorkflow),
      "--rezInstallerWorkflowID=" +
          WorkflowIdOr(context->getInstallerWorkflowId(), WorkflowID::kInstallerWorkflow),
  };
  const std::string path = desktopServiceExecutable();
  unsigned long processId = 0, exitStatus = 0;
  // errno is cleared so the logged code belongs to this launch alone; it stays 0 if the failure
  // did not set it.
  errno = 0;
  if (!KIVOUtils::ProcessUtils::LaunchProcessDeElevated(path, arguments, processId, false,
                                                        exitStatus, true, nullptr)) {
    const int errorCode = errno;
    Log(kivo::ERROR,
        "Launched Oravo Zadudov Service from path %s with errorcode %d and returncode %d",
        path.c_str(), errorCode, static_cast<int>(exitStatus));
    return false;
  }
  // The flag is set only on success, so a failed attempt can be retried by a later call.
  desktopServiceLaunched_ = true;
  return true;
}

void DesktopAppLauncher::launchExperienceProcess() {
  std::string application;
  // The experience folder sits in the parent of the utilities folder. If either lookup fails, the
  // method returns without logging.
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, application) ||
      !FileUtils::GetParentDirectory(application))
    return;
  FileUtils::AppendPath(application, "Oravo Quorvane Experience");
  FileUtils::AppendPath(application, "QVXProcess.app");
  // The bundle is opened by its path with no arguments, not by running its executable.
  if (!KIVOUtils::ProcessUtils::LaunchAppViaOpenDeElevated(application, {}, nullptr))
    Log(kivo::ERROR, "Failed to launch %s as the console user", application.c_str());
}

// Loaded for the console user from an argument vector; nobody signed in
// means there is no session to load it into.
void DesktopAppLauncher::loadOQVLaunchAgent() {
  std::string plist;
  if (!FileUtils::GetDirectoryPath(FileUtils::LOCAL_APP_SUPPORT_FOLDER, plist)) return;
  // The path is not normalized: it climbs from the app-support folder to the LaunchAgents folder
  // beside it.
  plist += "/../LaunchAgents/";
  plist += "com.oravo.OravoQuorvane.plist";
  if (!FileUtils::PathExists(plist)) {
    Log(kivo::DEBUG, "LaunchdPlist file is not present at %s", plist.c_str());
    return;
  }
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  // Only whether a console user exists matters here; the uid and gid are not used afterwards.
  if (!KIVOUtils::ConsoleUser::Get(user, uid, gid)) {
    Log(kivo::DEBUG, "No console user: launch agent %s not loaded", plist.c_str());
    return;
  }
  const std::vector<std::string> arguments = {"load", "-wF", plist};
  // This string is built only for the log line. The real launch takes the argument vector and the
  // path mapped by RootPath::Map.
  std::string command = "/bin/launchctl";
  for (const std::string& argument : arguments) command += " " + argument;
  Log(kivo::DEBUG, "Running launchctl Command: %s", command.c_str());
  unsigned long processId = 0, exitStatus = 0;
  (void)KIVOUtils::ProcessUtils::LaunchProcessDeElevated(KIVOUtils::RootPath::Map("/bin/launchctl"),
                                                         arguments, processId, true, exitStatus,
                                                         false, nullptr);
}
