#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "peers/helper-tool/ActionRequest.h"
#include "platform/codesign/VerifiedFile.h"

// An executable the helper tool opened once, checked and verified as the
// maker's through that descriptor, and starts through it: what starts is the
// file that was verified, whatever later lies at its path, and nobody writes
// to the file between the check and the start (platform::VerifiedFile).
class VerifiedExecutable {
 public:
  // Opens `path` through its links and verifies it (MakerSignature): kNone,
  // kBadProcessPath when `path` is not absolute or leads to no executable
  // regular file, or kNotSignedByMaker (also for a file someone is writing
  // to). `executable` holds nothing on failure.
  [[nodiscard]] static HelperError Open(const std::string& path, VerifiedExecutable& executable);
  // The real path it was opened by, through its links.
  const std::string& path() const { return path_; }
  // Starts the opened file with `path()` and `arguments` as its argument
  // vector and `environment`; the program sees `path()` as its
  // /proc/self/exe. False, with `error` the errno, when it cannot start
  // (ETXTBSY when someone asked to write to the file since it was opened).
  [[nodiscard]] bool Start(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, pid_t& pid,
                           int& error) const;

 private:
  std::string path_;
  platform::VerifiedFile file_;
};
