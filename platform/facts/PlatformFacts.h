#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Facts Linux cannot give, read from one JSON file: the file named by
// QUORVANE_FACTS, else "<root>/.platform-facts.json" where root is
// QUORVANE_ROOT, else "/". The file is read again at every query, so a test
// may change either variable or the file between cases. An absent, unreadable
// or malformed file, or a member of the wrong type, gives the default.
//
// Members (names compared without regard to ASCII case):
//   "osVersion"      text "major.minor[.patch]"; default "10.15.7".
//   "administrator"  bool; forces the administrator answer; absent: not forced.
// Reserved for later facts (not read yet):
//   "volumes"        attributes per volume (removable, case-sensitive,
//                    network, system volume name).
//   "services"       service host names per environment, overriding app/'s table.
class PlatformFacts {
 public:
  struct OSVersion {
    int64_t major = 10;
    int64_t minor = 15;
    int64_t patch = 7;
  };

  // Where the facts file is looked for (it may not exist).
  static std::string FactsPath();
  // The macOS version the installer runs as.
  static OSVersion MacOSVersion();
  // The forced answer to "runs as administrator?"; empty when not forced.
  static std::optional<bool> ForcedAdministrator();
};

}  // namespace platform
