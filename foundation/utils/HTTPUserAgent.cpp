#include "foundation/utils/HTTPUserAgent.h"

#include "foundation/utils/BuildVersion.h"
#include "foundation/utils/OSUtils.h"

namespace oravo {
namespace Quorvane {

std::string HTTPUserAgent::getHTTPUserAgentForDEZ() {
  KIVOUtils::OSUtils::OSVersion version;
  // Always answers (the facts file has defaults); a failure would leave 0.0.
  if (!KIVOUtils::OSUtils::GetCurrentOSVersion(version)) version = {};
  return std::string("Quorvane/") + kInstallerVersion + "/Mac-" + std::to_string(version.major) +
         "." + std::to_string(version.minor);
}

}  // namespace Quorvane
}  // namespace oravo
