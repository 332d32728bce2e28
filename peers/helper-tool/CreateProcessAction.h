#pragma once

#include <cstdint>
#include <string>

#include "peers/helper-tool/ActionRequest.h"

// The helper tool's one action: starts a maker-signed executable as root for
// the user who asked.
//
// Replies, compact XML:
//   <output><result>Success</result><retCode>N</retCode></output>
//     N: the started process's id, or with waitForFinish its exit code (128
//     plus the signal number when a signal ended it);
//   <output><result>Fail</result><errCode>N</errCode></output>
//     N: a HelperError.
class CreateProcessAction {
 public:
  // Checks the request (ActionRequest), that "processPath" is absolute and
  // leads to an executable file signed by the maker (VerifiedExecutable),
  // copies the dependencies (DependencyCopy), then starts the file verified,
  // through its links, with the "cmdArg" texts as arguments, our environment
  // and PKEXEC_UID set to `peerUid`, the user who asked, and answers the
  // reply. Nothing is copied or started when a check fails.
  static std::string Perform(const std::string& request, uint32_t peerUid);

  static std::string SuccessReply(long retCode);
  static std::string FailReply(HelperError error);
};
