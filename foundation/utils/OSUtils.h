#pragma once

#include <cstdint>
#include <string>

namespace KIVOUtils {

class OSUtils {
 public:
  struct OSVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
  };
  using OSBitness = int32_t;  // 32 or 64

  // The macOS version the installer runs as (the platform facts file; 10.15.7
  // when it says nothing).
  [[nodiscard]] static bool GetCurrentOSVersion(OSVersion& version);
  [[nodiscard]] static bool GetCurrentOSBitness(OSBitness& bitness);
  // "Mac OS " and the version as "%ld.%ld.%ld"; always true.
  static bool GetCurrentOSName(const OSVersion& version, std::string& name);

  // "major.minor.patch"; always true.
  static bool GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text);
  // -1, 0 or 1: major, then minor, then patch, as signed numbers.
  static int CompareOSVersion(const OSVersion& a, const OSVersion& b);
};

}  // namespace KIVOUtils
