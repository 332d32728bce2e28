#pragma once

#include <string>

#include "platform/codesign/VerifiedFile.h"

// The helper tool runs, copies and installs only the maker's code.
class MakerSignature {
 public:
  // Far past the size of any of the maker's programs and libraries, in every
  // build (the installer built with sanitizers is near 120 MB): a larger
  // file is refused as it stands, before a byte of it is read, so that
  // nobody has root read or copy as much as they like.
  static constexpr long long kMostCodeSize = 512LL << 20;

  // True when the file at `path` carries a signature that verifies against
  // the maker's root certificate built into this program and whose chain
  // names the maker (another company's leaf under the same root does not).
  static bool Verify(const std::string& path);
  // The same check, made on the file opened into `file`
  // (platform::VerifiedFile::Open): what passes is that descriptor's file,
  // whatever later lies at `path`. False, and `file` holding nothing, when
  // it does not pass or is larger than kMostCodeSize.
  [[nodiscard]] static bool Open(const std::string& path, platform::VerifiedFile& file);
  // The same check for the regular file open as `fd`, whose signature lies
  // beside `path`: for a file whose bytes cannot change while it is checked,
  // such as a running program. False, too, for one larger than
  // kMostCodeSize.
  static bool VerifyOpened(int fd, const std::string& path);
};
