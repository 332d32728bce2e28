#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Status of an authorization call; the values are Authorization Services'.
using OSStatus = int32_t;

// What a granted request for the administrator right leaves with its caller.
// On Linux the right is exercised when a program is started with it (as
// root, or through pkexec, which asks the user then), so the record says
// that it was granted and what the user answered when asked.
struct AuthorizationRef {
  bool granted = false;
  // The user's answer to the first prompt of this elevation: empty until one
  // was answered, then kSuccess (credentials given), kCanceled (dismissed)
  // or kDenied (refused). A refusal is final: every later start with this
  // authorization fails with it at once, asking nothing.
  std::optional<OSStatus> answer;
};

// The administrator right: a process running as root has it; any other asks
// for it through "/usr/bin/pkexec" when it starts a program with it.
class Authorization {
 public:
  static constexpr OSStatus kSuccess = 0;
  static constexpr OSStatus kInvalidRef = -60002;             // errAuthorizationInvalidRef
  static constexpr OSStatus kDenied = -60005;                 // errAuthorizationDenied
  static constexpr OSStatus kCanceled = -60006;               // errAuthorizationCanceled
  static constexpr OSStatus kInteractionNotAllowed = -60007;  // nothing can ask the user
  static constexpr OSStatus kToolExecuteFailure = -60031;     // the program did not start

  // Asks for the administrator right. kSuccess, and `authorization` granted,
  // for root, and for any other user when pkexec is installed (its prompt
  // comes when a program is first started); kInteractionNotAllowed
  // otherwise. The facts file may force the prompt's answer: kCanceled or
  // kDenied. `authorization` is not granted after a failure.
  [[nodiscard]] static OSStatus Create(AuthorizationRef& authorization);

  // Starts `path` with `arguments` as root and does not wait for it to end:
  // directly when we are root, else through pkexec (with the root folder and
  // facts variables passed on, which pkexec would drop), found below the
  // root as "/usr/bin/pkexec" like the other system tools. Its environment
  // is ours with PKEXEC_UID set to our real user id, as pkexec sets it.
  // Through pkexec it answers only once the user has: kSuccess when pkexec
  // started the program, kCanceled when the prompt was dismissed (pkexec
  // exits 126) or left unanswered for 5 minutes, kDenied when the right was
  // refused (127); the answer is kept in `authorization`. A program nobody
  // waits for is reaped in the background. kInvalidRef when `authorization`
  // is not granted; kToolExecuteFailure when the program (or pkexec) cannot
  // be started. On kSuccess, `started` (when given) is the program's process
  // id, which pkexec hands on to the program it starts, so that the caller
  // can watch it; 0 when that is not known.
  [[nodiscard]] static OSStatus ExecuteWithPrivileges(AuthorizationRef& authorization,
                                                      const std::string& path,
                                                      const std::vector<std::string>& arguments,
                                                      pid_t* started = nullptr);

  // Runs it the same way and waits for it to end: `exitStatus` is its exit
  // code (128 plus the signal number when a signal ended it). kCanceled or
  // kDenied when pkexec reports the prompt dismissed (126) or the right
  // refused (127), kept in `authorization`; `exitStatus` is then unspecified.
  [[nodiscard]] static OSStatus RunWithPrivileges(AuthorizationRef& authorization,
                                                  const std::string& path,
                                                  const std::vector<std::string>& arguments,
                                                  int& exitStatus);

  // True in a process that runs as root because elevation was granted to it:
  // its effective user is root and PKEXEC_UID is in its environment.
  static bool WasGrantedElevation();
};

}  // namespace platform
