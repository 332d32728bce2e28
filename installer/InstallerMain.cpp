#include "installer/InstallerMain.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/MainBundle.h"
#include "download/GDEFetchFolder.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "installer/ApplicationContext.h"
#include "installer/CleanUpRemoval.h"
#include "installer/ImageCopyRelaunch.h"
#include "installer/workflow/WorkflowFailure.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/CommBridgeImpl.h"
#include "messaging/MessageGateway.h"
#include "messaging/StalePipes.h"
#include "ui/ViewMediatorUI.h"

using KIVOUtils::FileUtils;

namespace {

namespace fs = std::filesystem;

constexpr char kComponent[] = "Main";
constexpr char kBootStrap[] = "Boot Strap";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

void RecordEvent(const char* marker, const char* type, const char* subtype, const char* value) {
  IngestWrapper::getInstance()->sendEvent(marker, kBootStrap, type, subtype, value, {});
}

// The path without "." and ".." parts and without a trailing "/".
fs::path Normal(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A live process other than this one; a process that has ended but was not
// reaped yet counts as gone.
bool ParentIsRunning(int pid) {
  if (pid <= 0 || pid == getpid()) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ||
         (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

// Extraction of the embedded launch data: true, and `exitCode` set, when
// this run was one.
bool ExtractEmbeddedData(ApplicationContext& context, int& exitCode) {
  KIVOUtils::CommandLineParser& commandLine = context.getCommandLineParser();
  std::string outputPath;
  if (!commandLine.hasArgument("extractEmbeddedData") ||
      !commandLine.getValueForArgument("outputPath", outputPath))
    return false;
  exitCode = 0;
  std::string data;
  if (!context.getEmbeddedData(data)) {
    std::printf("Embedded data not found.");
    std::fflush(stdout);
  } else if (!FileUtils::CreateFileWithContentAtPath(outputPath, data)) {
    Log(kivo::ERROR, "Failed to write embedded data to %s", outputPath.c_str());
    exitCode = kExitExtractionNotWritten;
  }
  return true;
}

void DetachVolume(std::string volume) {
  if (volume.back() != '/') volume += '/';
  pid_t pid = 0;
  if (!KIVOUtils::ChildProcess::Start(KIVOUtils::RootPath::Map("/usr/bin/hdiutil"),
                                      {"detach", volume, "-quiet"},
                                      KIVOUtils::ChildProcess::Output::kInherit, pid))
    std::fprintf(stderr, "Got exception %s while  unmounting.Reason is %s\n", "LaunchFailure",
                 std::strerror(errno));
}

// Waits for the parent, detaches the disk image, deletes it and the
// temporary copy of the installer this run was started from.
void CleanUpAfterParent(ApplicationContext& context) {
  KIVOUtils::CommandLineParser& commandLine = context.getCommandLineParser();
  std::string parent, volume, image;
  (void)commandLine.getValueForArgument("parentPID", parent);
  (void)commandLine.getValueForArgument("volumeName", volume);
  const int pid = StringUtils::NativeStringToInt(parent);
  if (pid != -1 && !volume.empty()) {
    while (ParentIsRunning(pid)) sleep(1);
    DetachVolume(volume);
  }
  if (commandLine.getValueForArgument("deleteDmgPath", image)) {
    Log(kivo::INFO, "%s", "Invoking auto delete of installer dmg file");
    DeleteInstallerDmg(image);
  }
  std::string bundle, temp;
  if (!MainBundle::Path(bundle) || !FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temp))
    return;
  const std::string copy = TemporaryCopyFolder(bundle, temp);
  if (copy.empty())
    Log(kivo::WARN, "Not deleting the folder of %s: it is no temporary copy", bundle.c_str());
  else if (FileUtils::PathExists(copy) && !CleanUpRemoval::RemoveFolder(copy))
    Log(kivo::WARN, "Failed to delete the temporary copy %s", copy.c_str());
}

WindowedRun& WindowedRunSlot() {
  static WindowedRun run = &RunApplicationMain;
  return run;
}

// Steps 8 and 9: initialise and run the mode; answers the exit code.
int RunMode(ApplicationContext& context, int argc, char** argv) {
  if (!context.initialize(argc, argv)) return kExitInitializeFailed;
  if (context.isSilent()) {
    if (!context.startWorkflow()) return kExitWorkflowNotStarted;
    const int code = context.getWorkflowManager()->waitForWorkflowThread();
    return WorkflowFailure::ExitStatusFor(static_cast<uint32_t>(code));
  }
  if (context.isElevatedChild()) {
    if (!context.startWorkflow()) return kExitWorkflowNotStarted;
    context.getMessageGateway()->waitForTermination();
    return 0;
  }
  auto* mediator = dynamic_cast<ViewMediatorUI*>(context.getViewMediator());
  if (mediator == nullptr) return kExitInitializeFailed;
  const int shown = WindowedRunSlot()(*mediator);
  if (shown != 0) return shown;
  // The window closed at the workflow's end: the run's result, as a silent run has it.
  const int code = context.getWorkflowManager()->waitForWorkflowThread();
  return WorkflowFailure::ExitStatusFor(static_cast<uint32_t>(code));
}

// Everything after a successful pre-initialisation; answers the exit code.
int RunPreInitialized(ApplicationContext& context, int argc, char** argv) {
  int exitCode = 0;
  if (ExtractEmbeddedData(context, exitCode)) return exitCode;
  if (context.isDetach()) {
    CleanUpAfterParent(context);
    return 0;
  }
  // Whichever way the run goes on; the elevated child leaves it to its parent.
  if (!context.isElevatedChild()) RemoveWhatKilledRunsLeft();
  const bool mayLaunchDesktopApp =
      !context.isTestWorkflow() && !context.getProductInfo().IsHubAppSapCode();
  if (RunLaunchSteps(context.isElevatedChild(), mayLaunchDesktopApp,
                     [&context] { context.getWorkflowManager()->launchOQV(false, false); }))
    return 0;
  return RunMode(context, argc, argv);
}

// A run whose image was refused ends here, before anything of the image was
// read: logged, and in a silent run's two lines when the command line asks
// for one. Answers the exit status for its code.
int ReportRefusedImage(int argc, char** argv, const ImageCopyRelaunch::Refusal& refusal) {
  Log(kivo::ERROR, "The installer image cannot be used: %s", refusal.reason.c_str());
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const char* silent : {"--mode=silent", "--mode=UVR"}) {
    if (std::find(arguments.begin(), arguments.end(), silent) == arguments.end()) continue;
    std::printf("Starting installer...\nInstallation failed with error code: %u\n", refusal.code);
    std::fflush(stdout);
    break;
  }
  return WorkflowFailure::ExitStatusFor(refusal.code);
}

// The install helpers' channels are named anew by each run's first process,
// which outlives every other user of them: once it ends, nothing opens them.
void RemoveInstallHelperChannels(const ApplicationContext& context) {
  CommBridgeImpl bridge;
  for (const std::string& channel :
       {context.getInstallHelperPipeName(), context.getInstallHelper2PipeName()})
    bridge.removePipes(channel);
}

}  // namespace

void SetWindowedRun(WindowedRun run) { WindowedRunSlot() = run; }

int InstallerMain(int argc, char** argv) {
  // Root makes nothing that group or others may write, whatever umask it was
  // started with.
  if (geteuid() == 0) umask(022);
  // Before anything of the image is read: a run as root whose image another
  // user could change goes on from its checked copy, or not at all.
  ImageCopyRelaunch::Refusal refusal;
  const bool goesOn = ImageCopyRelaunch::RelaunchIfExposed(argv, refusal);
  ApplicationContext* context = ApplicationContext::getInstance();
  int exitCode = kExitPreInitializeFailed;
  if (!goesOn)
    exitCode = ReportRefusedImage(argc, argv, refusal);
  else if (context->preInitialize(argc, argv)) {
    exitCode = RunPreInitialized(*context, argc, argv);
    if (!context->isElevatedChild()) RemoveInstallHelperChannels(*context);
  } else
    RecordPreInitializeFailure();
  ApplicationContext::destroyInstance();
  ImageCopyRelaunch::ReleaseOwnCopy(argv);
  return exitCode;
}

bool RunLaunchSteps(bool elevatedChild, bool mayLaunchDesktopApp,
                    const std::function<void()>& launchDesktopApp) {
  if (!elevatedChild) {
    ETSWrapper::getInstance()->sendServiceEvent("rez-launch");
    RecordEvent("rez-launch", "click", "binary", "");
  }
  if (mayLaunchDesktopApp && FileUtils::PathExists(WorkflowManager::desktopAppExecutable())) {
    ETSWrapper::getInstance()->sendServiceEvent("rez-vask-launch");
    RecordEvent("rez-vask-launch", "check", "vask-installed", "yes");
    launchDesktopApp();
    RecordEvent("rez-vask-launch", "launch", "vask", "");
    return true;
  }
  if (!elevatedChild) {
    ETSWrapper::getInstance()->sendServiceEvent("rez-workflow-start");
    RecordEvent("rez-workflow-start", "check", "vask-installed", "no");
  }
  return false;
}

void RemoveWhatKilledRunsLeft() {
  std::string temporaryFolder;
  if (FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, temporaryFolder))
    GDEFetchFolder::RemoveAbandoned(temporaryFolder);
  (void)StalePipes::Remove("/tmp");
}

void RecordPreInitializeFailure() {
  ETSWrapper::getInstance()->sendServiceEvent("rez-init-failure");
  IngestWrapper::getInstance()->sendErrorEvent("rez-init-failure", kBootStrap, "binary", 0, "diz",
                                               "preinitialize-failed", 0, {});
}

void DeleteInstallerDmg(const std::string& path) {
  const CleanUpRemoval::Result result = path.empty() || !FileUtils::PathExists(path)
                                            ? CleanUpRemoval::Result::kNotAnImage
                                            : CleanUpRemoval::RemoveDiskImage(path);
  switch (result) {
    case CleanUpRemoval::Result::kRemoved:
      Log(kivo::INFO, "%s", "Successfully deleted installer dmg file");
      break;
    case CleanUpRemoval::Result::kNotAnImage:
      Log(kivo::WARN, "Invalid installer dmg location : %s", path.c_str());
      break;
    case CleanUpRemoval::Result::kFailed:
      Log(kivo::ERROR, "Unable to delete installer dmg at location : %s", path.c_str());
      break;
  }
}

std::string TemporaryCopyFolder(const std::string& bundlePath, const std::string& tempFolder) {
  if (bundlePath.empty() || tempFolder.empty()) return "";
  std::error_code error;
  const fs::path canonicalTemp = fs::weakly_canonical(tempFolder, error);
  const fs::path temp = Normal(error ? tempFolder : canonicalTemp.string());
  fs::path candidate = Normal(bundlePath);
  for (int level = 0; level < 2 && candidate.has_filename(); ++level) {
    if (StringUtils::IsGUIDString(candidate.filename().string()) && candidate.parent_path() == temp)
      return candidate.string();
    candidate = candidate.parent_path();
  }
  return "";
}
