#pragma once

#include <string>

namespace KIVOUtils {

class AppUtils {
 public:
  // The path on disk of the installed application bundle ("X.app" with
  // Contents/Info.plist) whose CFBundleIdentifier is `bundleIdentifier`
  // (ASCII case ignored). Looked for in "/Applications" and
  // "/Applications/Utilities", a few folders deep, then in the console user's
  // trash; false for an empty identifier, when none is found, or when the copy
  // found lies in a trash ("/.Trash/", "/.Trashes/"). `path` is untouched then.
  [[nodiscard]] static bool getApplicationForBundle(std::string bundleIdentifier,
                                                    std::string& path);
};

}  // namespace KIVOUtils
