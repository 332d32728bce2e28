#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "peers/helper-tool/ActionRequest.h"
#include "peers/helper-tool/CallerRights.h"
#include "platform/codesign/VerifiedFile.h"

// An installer the helper tool opened once, checked and verified as the
// maker's through that descriptor, and starts through it: what starts is the
// file that was verified, whatever later lies at its path, and nobody writes
// to the file between the check and the start (platform::VerifiedFile).
class VerifiedExecutable {
 public:
  // Whether `path` has the shape of an installer's path: absolute, naming
  // the executable "Install" of a "*.app" bundle's "Contents/MacOS".
  static bool InstallerPath(const std::string& path);

  // Opens the installer at `path` and verifies it (MakerSignature): kNone;
  // kBadProcessPath when `path` is not an installer's path, before anything
  // is looked up, or when, resolved with `caller`'s rights (CallerRights),
  // it leads through its links to no executable regular file at an
  // installer's path; kNotSignedByMaker otherwise (also for a file someone
  // is writing to). So a caller learns nothing of what lies where they
  // cannot look: there, it is missing. `executable` holds nothing on
  // failure.
  [[nodiscard]] static HelperError Open(const std::string& path, const CallerRights::User& caller,
                                        VerifiedExecutable& executable);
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
