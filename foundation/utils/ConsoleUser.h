#pragma once

#include <sys/types.h>

#include <string>

namespace KIVOUtils {

// The user who sits at the console: the owner of the session the process was
// started from. A process raised through sudo or pkexec still names the user
// who raised it (SUDO_USER, else PKEXEC_UID); otherwise the real user. A
// console user named by the platform facts ("consoleUser") comes first; a name
// the user database does not know, such as "loginwindow", means nobody is
// signed in.
class ConsoleUser {
 public:
  // True and the user's name, id and primary group; false and the outputs
  // untouched when no source names a user the user database knows.
  [[nodiscard]] static bool Get(std::string& name, uid_t& uid, gid_t& gid);
  // The console user's name for paths: that of Get(), else the effective
  // user's, else the effective user id in decimal. Never empty.
  static std::string Name();
};

}  // namespace KIVOUtils
