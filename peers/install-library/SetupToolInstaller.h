#pragma once

#include <string>

namespace kpm {

// Puts the suite's setup tool, which the desktop app's package carries as
// "DAZed/Setup" with its detached signature "DAZed/Setup.sig", into the
// desktop-common folder, where the installer runs it for the products of a
// local package copy once it verifies as the maker's. A package without one
// installs none. Each file is read from one descriptor (a link or anything
// but a regular file in the package fails) and written under a temporary
// name, then renamed into place, the signature first.
class SetupToolInstaller {
 public:
  static constexpr char kPackagePath[] = "DAZed/Setup";
  static constexpr char kInstalledFolder[] =
      "/Library/Application Support/Oravo/Oravo Zadudov Common/DAZed";

  // True when the package has no setup tool or it is in place; false with
  // `error` naming the file and the fault.
  [[nodiscard]] static bool Install(const std::string& packageFolder, std::string& error);
};

}  // namespace kpm
