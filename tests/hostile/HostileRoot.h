#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/TempRoot.h"

namespace hostile {

using testing_support::LocalUser;

// The stage of one attack: a temporary root that local users may enter (as
// "/" is), the console user's home below it owned by that user, and the two
// unprivileged accounts an attack plays with. The installer code under test
// runs as root, in this process or as a process it starts; the attacker's
// steps run in forked children with only the attacker's rights
// (testing_support::RunAs, RunningAs).
class HostileRoot {
 public:
  // False (with the reason) when this machine cannot stage attacks: not
  // root, or an account missing.
  static bool CanStage(std::string& why) {
    LocalUser ignored;
    if (geteuid() != 0)
      why = "needs root, which the attacks try to reach";
    else if (!testing_support::FindLocalUser(kUserName, ignored) ||
             !testing_support::FindLocalUser(kStrangerName, ignored))
      why = std::string("needs the local accounts ") + kUserName + " and " + kStrangerName;
    else
      return true;
    return false;
  }

  HostileRoot() : console_(kUserName, nullptr) {
    (void)testing_support::FindLocalUser(kUserName, user_);
    (void)testing_support::FindLocalUser(kStrangerName, stranger_);
    chmod(root_.path().c_str(), 0755);
    chmod(root_.Under("tmp").c_str(), 01777);
    MakeFolder("Users", 0, 0, 0755);
    MakeFolder("Users/" + user_.name, user_.uid, user_.gid, 0755);
  }

  const std::string& path() const { return root_.path(); }
  std::string Under(const std::string& relative) const { return root_.Under(relative); }
  void InstallMacOSTools() const { root_.InstallMacOSTools(); }

  // Who sits at the console and asked for elevation; owns Home().
  const LocalUser& user() const { return user_; }
  // Another local user, with no business in the installer's files.
  const LocalUser& stranger() const { return stranger_; }

  std::string Home() const { return Under("Users/" + user_.name); }

  // `relative` below the root, made (one level) with that owner and mode.
  void MakeFolder(const std::string& relative, uid_t owner, gid_t group, mode_t mode) const {
    const std::string folder = Under(relative);
    mkdir(folder.c_str(), mode);
    (void)chown(folder.c_str(), owner, group);
    chmod(folder.c_str(), mode);
  }

 private:
  static constexpr const char* kUserName = "nobody";
  static constexpr const char* kStrangerName = "daemon";

  testing_support::TempRoot root_;
  testing_support::ScopedConsole console_;
  LocalUser user_, stranger_;
};

}  // namespace hostile
