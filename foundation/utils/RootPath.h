#pragma once

#include <string>

namespace KIVOUtils {

// Maps the absolute macOS locations the installer names ("/Applications/...",
// "/Library/...", "/Users/...", "/Volumes/...", "/tmp") to disk, below the
// root folder: "/" by default, or the folder named by QUORVANE_ROOT (read at
// each call, so tests can point it at their own temporary folder). With the
// default root every path is its own text.
class RootPath {
 public:
  // The root folder without a trailing "/" ("" stands for "/").
  static std::string Root();
  // `macPath` (absolute) below the root; a relative path is answered unchanged.
  static std::string Map(const std::string& macPath);
};

}  // namespace KIVOUtils
