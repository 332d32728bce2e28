#pragma once

#include <string>

namespace kpm {

// Puts the suite's shared programs that the desktop app's package carries
// into the desktop-common folder, each with its detached signature: the
// setup tool "DAZed/Setup", which the installer runs for the products of a
// local package copy, the core library "Core/Core.dylib", which hosts the
// Apps panel that installs the launch product, and the desktop service
// "OVD/Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service",
// which a run that installs the sibling product starts early as the console
// user. The installer runs or loads the first two only once they verify as
// the maker's. A package without one installs none of it; one with a tool
// but not its signature fails. Each file is read from one descriptor (a link
// or anything but a regular file in the package fails) and written under a
// temporary name, then renamed into place, the signature first; what a
// killed run left half-written there goes with the next write.
class SuiteToolsInstaller {
 public:
  static constexpr char kCommonFolder[] = "/Library/Application Support/Oravo/Oravo Zadudov Common";

  // True when every tool the package has is in place; false with `error`
  // naming the file and the fault.
  [[nodiscard]] static bool Install(const std::string& packageFolder, std::string& error);
};

}  // namespace kpm
