/*
 * Runs the machine-wide checks in a fixed order. The case sensitivity of the root and user volumes
 * comes first, then the OS version against the minimum from MinimumOSVersion. A case-sensitive
 * machine therefore answers 22 even when its OS is also too old.
 */
#include "app/workflow/GeneralSystemRequirements.h"

#include <optional>
#include <string>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/RootPath.h"

using KIVOUtils::FileUtils;
using KIVOUtils::OSUtils;

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr int kOSNotSupported = 21;
constexpr int kCaseSensitiveVolume = 22;

void Log(int level, const char* text) { LogComponent(level, kComponent, "", "%s", text); }

// Empty when it cannot be told for either folder; then the case test is skipped.
std::optional<WorkflowCheckResult> CheckCaseSensitivity() {
  bool rootCaseSensitive = false;
  bool userCaseSensitive = false;
  std::string userFolder;
  // If any of the three queries fails, the whole case test is skipped, even when the root has
  // already read as case-sensitive.
  if (!FileUtils::isDriveCaseSensitive(KIVOUtils::RootPath::Map("/"), rootCaseSensitive) ||
      !FileUtils::GetDirectoryPath(FileUtils::KIVO_USER_FOLDER, userFolder) ||
      !FileUtils::isDriveCaseSensitive(userFolder, userCaseSensitive))
    return std::nullopt;
  // The root is tested first, so when both are case-sensitive only the drive line is logged.
  if (rootCaseSensitive)
    Log(kivo::ERROR, "Drive is Case sensitive. Cannot Install.");
  else if (userCaseSensitive)
    Log(kivo::ERROR, "User folder is Case sensitive. Cannot Install.");
  else
    return std::nullopt;
  return WorkflowCheckResult{kCaseSensitiveVolume, false, ""};
}

}  // namespace

OSUtils::OSVersion GeneralSystemRequirements::MinimumOSVersion(bool esdSource,
                                                               bool setupUtilityMode) {
  OSUtils::OSVersion minimum;
  minimum.major = 10;
  // For example, an ESD source outside setup-utility mode gives 10.12, and any other combination
  // gives 10.7. Patch keeps OSVersion's default, which the tests expect to be 0.
  minimum.minor = esdSource && !setupUtilityMode ? 12 : 7;
  return minimum;
}

WorkflowCheckResult GeneralSystemRequirements::Check(bool esdSource, bool setupUtilityMode) {
  OSUtils::OSVersion current;
  // A failed read is only logged, and the comparison below still runs with whatever current holds.
  if (!OSUtils::GetCurrentOSVersion(current))
    Log(kivo::ERROR, "Failed to get the current OS version.");
  if (const std::optional<WorkflowCheckResult> caseFailure = CheckCaseSensitivity())
    return *caseFailure;
  // A positive answer means the minimum is newer: 10.11.6 against the 10.12.0 minimum of an ESD
  // source gives 21.
  if (OSUtils::CompareOSVersion(MinimumOSVersion(esdSource, setupUtilityMode), current) > 0) {
    Log(kivo::WARN, "Current OS is not supported.");
    return {kOSNotSupported, false, ""};
  }
  return {};
}
