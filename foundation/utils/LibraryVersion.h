#pragma once

#include <string>

#include "foundation/utils/StringUtils.h"

namespace KIVOUtils {

// The version stamped in a dynamic library's embedded Info.plist (Mach-O,
// universal or ELF).
class LibraryVersion {
 public:
  [[nodiscard]] static bool GetDynamicLibraryVersion(const std::string& path,
                                                     StringUtils::PackageVersion& version,
                                                     void* logger = nullptr);
  [[nodiscard]] static bool GetUniversalDynamicLibraryVersion(const std::string& path,
                                                              StringUtils::PackageVersion& version,
                                                              void* logger = nullptr);
};

}  // namespace KIVOUtils
