#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KIVOUtils {

// Who a child started for a local user runs as: every user and group id of
// the child becomes the user's, its supplementary groups are the user's own,
// and its environment names the user (HOME, USER, LOGNAME). A process with
// root in any of its user ids must take all of this on before it runs the
// user's program; anything less lets that program take root back.
struct UserIdentity {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the user's supplementary groups, primary group included
  std::string home;           // the home folder below the root: "<root>/Users/<name>"

  // The console user's (ConsoleUser::Get); false, `identity` untouched, when
  // nobody is signed in or the user's groups cannot be read.
  [[nodiscard]] static bool OfConsoleUser(UserIdentity& identity);

  // Our environment with HOME, USER and LOGNAME set to this user's.
  std::vector<std::string> Environment() const;
};

}  // namespace KIVOUtils
