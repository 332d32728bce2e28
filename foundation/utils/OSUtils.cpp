/*
 * Fills and formats the OS version and bitness: the version is copied from the platform facts,
 * bitness comes from uname, and the text and ordering helpers work on the three signed 64-bit
 * fields.
 */
#include "foundation/utils/OSUtils.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {

bool OSUtils::GetCurrentOSVersion(OSVersion& version) {
  const platform::PlatformFacts::OSVersion facts = platform::PlatformFacts::MacOSVersion();
  version.major = facts.major;
  version.minor = facts.minor;
  version.patch = facts.patch;
  return true;
}

bool OSUtils::GetCurrentOSBitness(OSBitness& bitness) {
  utsname names{};
  if (uname(&names) != 0) return false;
  // Only a machine name of exactly "i386" counts as 32-bit; anything else, such as "x86_64" or
  // "arm64", gives 64.
  bitness = std::strcmp(names.machine, "i386") == 0 ? 32 : 64;
  return true;
}

bool OSUtils::GetCurrentOSName(const OSVersion& version, std::string& name) {
  char text[96];
  std::snprintf(text, sizeof text, "Mac OS %ld.%ld.%ld", static_cast<long>(version.major),
                static_cast<long>(version.minor), static_cast<long>(version.patch));
  name = text;
  return true;
}

bool OSUtils::GetOSVersionStringFromOSVersion(const OSVersion& version, std::string& text) {
  text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
  return true;
}

int OSUtils::CompareOSVersion(const OSVersion& a, const OSVersion& b) {
  // Fields compare as numbers in order, so 10.10.0 is above 10.9.5 because 10 > 9.
  const int64_t left[] = {a.major, a.minor, a.patch};
  const int64_t right[] = {b.major, b.minor, b.patch};
  for (int i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace KIVOUtils
