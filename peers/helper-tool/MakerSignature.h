#pragma once

#include <string>

// The helper tool runs and installs only the maker's code.
class MakerSignature {
 public:
  // True when the file at `path` carries a signature that verifies against
  // the maker's root certificate built into this program and whose chain
  // names the maker (another company's leaf under the same root does not).
  static bool Verify(const std::string& path);

  // The same for the regular file open as `fd`, opened by `path`, whose
  // signature lies beside that path; what is verified is the opened file,
  // whatever now lies at `path`.
  static bool VerifyOpened(int fd, const std::string& path);
};
