#pragma once

#include <string>

namespace kpm {

// Puts this library, with its detached signature, into the suite's shared
// "Core" folder, where later installers look for an installed copy:
// "/Library/Application Support/Oravo/Oravo Zadudov Common/Core/OravoKPM.dylib"
// below the root. An installed copy whose embedded version is not older than
// this library's is kept; an older or unreadable one is replaced. Each file
// is written under a temporary name and renamed into place, the signature
// first: an interruption between the two leaves the old library, whose
// version the next installation finds older and replaces, and the
// temporary file of a killed write goes with that replacement.
class CoreLibraryInstaller {
 public:
  static constexpr char kLibraryName[] = "OravoKPM.dylib";
  static constexpr char kCoreFolder[] =
      "/Library/Application Support/Oravo/Oravo Zadudov Common/Core";

  // The disk path this library was loaded from; "" when it cannot be had.
  static std::string OwnPath();

  // True when the installed copy is this library's version or newer, or has
  // been replaced by this library; false with `error` naming the file and the
  // fault (nothing is left half-written).
  [[nodiscard]] static bool Install(std::string& error);

 private:
  // Reads this library and its signature and writes both into `folder`.
  [[nodiscard]] static bool Replace(const std::string& own, const std::string& folder,
                                    std::string& error);
};

}  // namespace kpm
