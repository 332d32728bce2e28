/*
 * Builds the arguments for, and starts, a copy of the installer bundle that runs outside this
 * process. Arguments checks that a mount path and a positive process id are present and adds the
 * disk image path only for source 0. Start copies the bundle into a new GUID-named folder of the
 * temporary folder and launches the copy's "Contents/MacOS/Install" without waiting for it. The
 * helpers only format log lines, make that folder and take the bundle's last path component.
 */
#include "installer/workflow/CleanupCopy.h"

#include <sys/types.h>

#include "foundation/logging/ComponentLog.h"
#include "foundation/logging/NativeFileUtils.h"
#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "WorkflowManager";

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  LogComponent(level, kComponent, "", format, args...);
}

// "<tmp>/<GUID>", made; "" when it cannot be made.
std::string MakeTempLocation() {
  std::string folder, guid;
  StringUtils::GUIDString(guid);
  // The GUID is made first, but no folder is created when the temporary folder cannot be found.
  if (!FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, folder)) return "";
  FileUtils::AppendPath(folder, guid);
  return FileUtils::CreateDirectoryAtPath(folder, false) ? folder : "";
}

// Trailing slashes are ignored. "/Volumes/Setup/Install.app/" gives "Install.app". With no slash
// at all, slash is npos and end - npos wraps to end + 1, so "app" gives "app". A path made only of
// slashes gives "".
std::string BaseName(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - slash);
}

}  // namespace

std::vector<std::string> CleanupCopy::Arguments(const std::string& mountPath, long processId,
                                                int32_t installSource, const std::string& dmgPath) {
  if (mountPath.empty()) {
    Log(kivo::INFO, "%s", "Could not get mount path for unmounting\n");
    return {};
  }
  if (processId <= 0) {
    Log(kivo::ERROR, "%s", "Could not get self PID for unmounting\n");
    return {};
  }
  std::vector<std::string> arguments = {"--volumeName=" + mountPath,
                                        "--parentPID=" + std::to_string(processId)};
  // Only source 0 asks the copy to delete the image; any other source leaves it.
  if (installSource == 0 && !dmgPath.empty()) arguments.push_back("--deleteDmgPath=" + dmgPath);
  return arguments;
}

bool CleanupCopy::Start(const std::string& bundlePath, const std::vector<std::string>& arguments) {
  const std::string bundleName = BaseName(bundlePath);
  // No folder is made when there are no arguments or the path has no last component.
  if (arguments.empty() || bundleName.empty()) return false;
  const std::string location = MakeTempLocation();
  if (location.empty()) {
    Log(kivo::DEBUG, "%s", "failed to crate Temp Location for copying app");
    return false;
  }
  std::string copy = location;
  FileUtils::AppendPath(copy, bundleName);
  if (!utilCopySrcFolderToDstFolder(bundlePath, copy, false, false)) {
    Log(kivo::ERROR, "Error while copying app at temp location %s \n", copy.c_str());
    (void)FileUtils::DeleteDirectoryAtPath(location, true, false, nullptr, false);
    return false;
  }
  Log(kivo::INFO, "Copying App Successful at temp location %s \n ", copy.c_str());
  // From here `copy` names the executable inside the copied bundle, not the bundle.
  FileUtils::AppendPath(copy, "Contents/MacOS/Install");
  Log(kivo::DEBUG, "Launching the app at temp location %s", copy.c_str());
  // The child's pid is not used after the start; the copy is never waited for.
  pid_t pid = 0;
  if (!KIVOUtils::ChildProcess::Start(copy, arguments, KIVOUtils::ChildProcess::Output::kInherit,
                                      pid)) {
    Log(kivo::ERROR, "Failed to launch the app at temp location %s", copy.c_str());
    return false;
  }
  return true;
}
