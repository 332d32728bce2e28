#pragma once

#include <string>

// How the helper tool installs itself where it is run from as a service.
class HelperToolInstall {
 public:
  // Checks that the running executable verifies as the maker's, copies it and
  // its signature to `installed` and its signature's place, replacing earlier
  // ones (each written under a temporary name and renamed), and checks the
  // copy again; a copy that fails is removed. Running from `installed`
  // already, only the first check is made.
  [[nodiscard]] static bool InstallSelf(const std::string& installed);
};
