#pragma once

#include <string>

namespace kpm {

// Puts the suite's shared programs that the desktop app's package carries
// into the desktop-common folder, each with its detached signature: the
// setup tool "DAZed/Setup", which the installer runs for the products of a
// local package copy, and the core library "Core/Core.dylib", which hosts
// the Apps panel that installs the launch product. The installer uses each
// only once it verifies as the maker's. A package without one installs none
// of it. Each file is read from one descriptor (a link or anything but a
// regular file in the package fails) and written under a temporary name,
// then renamed into place, the signature first.
class SuiteToolsInstaller {
 public:
  static constexpr char kCommonFolder[] = "/Library/Application Support/Oravo/Oravo Zadudov Common";

  // True when every tool the package has is in place; false with `error`
  // naming the file and the fault.
  [[nodiscard]] static bool Install(const std::string& packageFolder, std::string& error);
};

}  // namespace kpm
