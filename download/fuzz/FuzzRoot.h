#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A fuzz target's own root folder (QUORVANE_ROOT), made once per process
// under the system's temporary folder and removed when the process exits:
// what the engine writes (its log among it) stays there. Answers the
// folder; aborts when it cannot be made, since the target would write
// outside.
inline const std::string& FuzzRoot() {
  static const std::string root = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || setenv("QUORVANE_ROOT", pattern.c_str(), 1) != 0)
      std::abort();
    unsetenv("QUORVANE_FACTS");
    static std::string made;
    made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern;
  }();
  return root;
}

// Ends the run as a finding when an invariant does not hold.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
