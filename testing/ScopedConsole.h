#pragma once

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "testing/ScopedEnv.h"

namespace testing_support {

// The console user as the session variables name it (SUDO_USER, PKEXEC_UID;
// nullptr: unset) while alive. With both unset the console user is the real
// user, RealUserName().
class ScopedConsole {
 public:
  ScopedConsole(const char* sudoUser, const char* pkexecUid)
      : sudo_("SUDO_USER", sudoUser), pkexec_("PKEXEC_UID", pkexecUid) {}

 private:
  ScopedEnv sudo_, pkexec_;
};

// The real user's name, else the real user id in decimal.
inline std::string RealUserName() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : std::to_string(getuid());
}

}  // namespace testing_support
