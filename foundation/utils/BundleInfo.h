#pragma once

#include <string>

namespace KIVOUtils {

// What an application bundle's Info.plist says: its executable and its
// version.
class BundleInfo {
 public:
  [[nodiscard]] static bool GetBundleExecutablePath(const std::string& bundle,
                                                    std::string& executable);
  [[nodiscard]] static bool getApplicationVersion(std::string application, std::string& version);
};

}  // namespace KIVOUtils
