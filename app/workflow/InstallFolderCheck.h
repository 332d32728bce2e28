#pragma once

#include <string>

// Whether a folder the user chose can take the product's installation, with
// the error number the page's path alert shows when not:
//   "1" the folder is the root of a volume
//   "3" it lies on a removable or read-only-mounted volume outside the user's home
//   "4" it lies on a network volume
//   "5" its volume is case-sensitive
//   "6" it is immutable, or its volume is read-only
//   "7" none given, missing, no directory, a package (bundle), or unreadable
// Volume facts come from the mount table (/proc/self/mountinfo: source,
// file-system type, read-only) and the platform facts file (removable,
// case-sensitive, network), the volumes under "<root>/Volumes" being
// removable by default.
class InstallFolderCheck {
 public:
  // True when the folder passes; else false and `errorNumber` set. An empty
  // path answers "7".
  [[nodiscard]] static bool IsInstallableFile(const std::string& path, std::string& errorNumber);
  // A folder whose name ends in a package extension (".app", ".bundle",
  // ".framework", ".plugin", ".pkg"): never offered or accepted as a location.
  static bool IsPackage(const std::string& path);
};
