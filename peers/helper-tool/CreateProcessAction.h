#pragma once

#include <sys/types.h>

#include <string>

#include "peers/helper-tool/ActionRequest.h"
#include "peers/helper-tool/CallerRights.h"

// The helper tool's one action: starts the maker's installer as root for the
// user who asked, as an elevated relaunch or a re-bless starts it.
//
// Replies, compact XML:
//   <output><result>Success</result><retCode>N</retCode></output>
//     N: the started process's id, or with waitForFinish its exit code (128
//     plus the signal number when a signal ended it);
//   <output><result>Fail</result><errCode>N</errCode></output>
//     N: a HelperError.
class CreateProcessAction {
 public:
  // What a request is answered with: `reply` now, or, when `waitFor` is a
  // process id, that process's exit status once it has ended (SuccessReply).
  // A process was started when `waitFor` or `started` is its id; the caller
  // reaps it, then releases `copy` (InstallerImage::Release) when not empty.
  struct Outcome {
    std::string reply;
    pid_t waitFor = 0;
    pid_t started = 0;
    std::string copy;
  };

  // Checks the request (ActionRequest); that the "cmdArg" texts are those of
  // an elevated relaunch ("--pipename=<GUID>", "--locale=<locale>",
  // optionally "--test=<value>" and "--pid=<parent's process id>", in this
  // order) or of a re-bless ("--mode=blessHelper" alone); that "processPath"
  // is an absolute path to an installer, the executable "Install" of a
  // "*.app" bundle's "Contents/MacOS", that leads, looked up with the rights
  // of `caller` (the user the caller runs as), to one signed by the maker
  // (VerifiedExecutable), in an image that runs where it lies or from its
  // checked private copy, made for the caller's user (InstallerImage); and
  // that the dependencies are the relaunch's own (DependencyCopy: checked
  // before any copy is made, verified in the copy when there is one). Then
  // starts the file verified, through its links, with those arguments, our
  // environment and PKEXEC_UID set to the caller's user. Nothing is copied or
  // started when a check fails. Takes as long as its checks and copies take:
  // the helper tool calls it off its serving thread, from any thread.
  static Outcome Perform(const std::string& request, const CallerRights::User& caller);
  static std::string SuccessReply(long retCode);
  static std::string FailReply(HelperError error);
};
