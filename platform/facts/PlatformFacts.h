#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
//   "consoleUser"    text; the name of the user at the console, in place of
//                    the session's owner ("loginwindow": nobody signed in).
//   "volumes"        object keyed by mount point (the path on disk, or for one
//                    below the root its path from the root, "/Volumes/<name>"),
//                    each an object of bools "caseSensitive", "removable" and
//                    "network"; a missing attribute keeps its default.
//   "services"       object keyed by host key ("dez.production", "site.stage",
//                    ...; app/ServiceHosts.h names them), each a text URL base
//                    ("https://127.0.0.1:8443") that replaces app/'s host for it.
//   "systemVolumeName" text; the name of the volume mounted at "/"; default
//                    "System HD".
//   "openGLVersion"  whole number from 0 to 99: the highest major OpenGL
//                    version of the renderers (0: none reports one); default 4.
//   "displays"       array of {"width": <pixels>, "height": <pixels>} with an
//                    optional "dotsPerInch" (whole number from 1 to 10000,
//                    default 72), the main display first (an empty array: no
//                    display); absent or with any malformed entry: one
//                    1920 x 1080 display of 72 dots per inch.
//   "authorizationPrompt" text; forces the user's answer to the administrator
//                    prompt: "cancel" (the user cancelled it) or "deny" (the
//                    credentials were refused); any other text or absent: the
//                    prompt is not forced.
class PlatformFacts {
 public:
  struct OSVersion {
    int64_t major = 10;
    int64_t minor = 15;
    int64_t patch = 7;
  };

  // Defaults: a local, case-insensitive volume, removable only when it is
  // mounted below "<root>/Volumes".
  struct VolumeFacts {
    bool caseSensitive = false;
    bool removable = false;
    bool network = false;
  };

  // Defaults: the one display assumed without facts.
  struct DisplaySize {
    int64_t width = 1920;
    int64_t height = 1080;
    int64_t dotsPerInch = 72;
  };

  // Where the facts file is looked for (it may not exist).
  static std::string FactsPath();
  // The macOS version the installer runs as.
  static OSVersion MacOSVersion();
  // The forced answer to "runs as administrator?"; empty when not forced.
  static std::optional<bool> ForcedAdministrator();
  // The forced console user's name; empty when not forced.
  static std::optional<std::string> ForcedConsoleUser();
  // The attributes of the volume mounted at `mountPoint` (a path on disk, as
  // KIVOUtils::FileUtils::GetVolumePath answers it).
  static VolumeFacts Volume(const std::string& mountPoint);
  // The displays, main one first; sizes are whole pixels from 1 to 65535.
  static std::vector<DisplaySize> Displays();
  // The name of the volume mounted at "/"; never empty.
  static std::string SystemVolumeName();
  // The highest major OpenGL version of the machine's renderers, 0 to 99.
  static int64_t OpenGLVersion();
  // The "services" entry for `hostKey` (key compared without regard to ASCII
  // case); empty when there is none or it is not a text.
  static std::optional<std::string> ServiceHost(const std::string& hostKey);
  // The forced answer to the administrator prompt, "cancel" or "deny"; empty
  // when not forced.
  static std::optional<std::string> ForcedAuthorizationPrompt();
};

}  // namespace platform
