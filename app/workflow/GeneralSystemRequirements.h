#pragma once

#include "app/workflow/WorkflowCheckResult.h"
#include "foundation/utils/OSUtils.h"

// The machine-wide requirements checked before any product-specific one:
// case-insensitive volumes and a supported operating system version. The OS
// version and the volumes' case sensitivity come from the platform facts.
class GeneralSystemRequirements {
 public:
  // 10.7.0, or 10.12.0 when the installer runs from its ESD source (a local
  // copy of the packages) outside setup-utility mode.
  static KIVOUtils::OSUtils::OSVersion MinimumOSVersion(bool esdSource, bool setupUtilityMode);

  // 22 without retry when the root volume or the user's support folder
  // ("~/.../Oravo/KIVO") is case-sensitive (the case test is skipped when
  // either cannot be answered); 21 without retry when the OS is older than
  // the minimum. Logged as the workflow logs them.
  [[nodiscard]] static WorkflowCheckResult Check(bool esdSource, bool setupUtilityMode);
};
