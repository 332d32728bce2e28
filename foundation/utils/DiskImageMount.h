#pragma once

#include <string>

namespace KIVOUtils {

// Attaching and detaching disk images through the hdiutil tool.
class DiskImageMount {
 public:
  [[nodiscard]] static bool MountDmgAtPath(const std::string& image, std::string& mountPoint,
                                           std::string& mountedAt, bool unused, bool& mountedHere,
                                           void* logger = nullptr);
  [[nodiscard]] static bool UnmountDmgAtPath(const std::string& mountPoint, void* logger = nullptr);
};

}  // namespace KIVOUtils
