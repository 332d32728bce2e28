#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testing_support {

// A local account the tests act as. Tests that need one run as root and skip
// when the account is missing.
struct LocalUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string uidText() const { return std::to_string(uid); }
};

// The account named `name`; false when the user database does not know it.
inline bool FindLocalUser(const char* name, LocalUser& user) {
  const passwd* entry = getpwnam(name);
  if (entry == nullptr) return false;
  user = {entry->pw_name, entry->pw_uid, entry->pw_gid};
  return true;
}

// Leaves root for good: no supplementary groups, real, effective and saved
// ids all `user`'s. False when any step fails (the caller must then not go on).
inline bool BecomeUser(const LocalUser& user) {
  return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
         setresuid(user.uid, user.uid, user.uid) == 0 && geteuid() == user.uid;
}

// Runs `body` in a forked child with only `user`'s rights and answers the
// child's exit status (body's result), 125 when the rights could not be
// dropped, or -1 when the child did not exit normally. Nothing is executed:
// the child needs no access to the build tree, so this works from any
// checkout location. Fork before starting threads of your own.
inline int RunAs(const LocalUser& user, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(BecomeUser(user) ? body() : 125);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// `loop` run over and over as `user` in a forked child from construction
// until destruction, which kills and reaps the child: an attacker racing
// what the test does meanwhile.
class RunningAs {
 public:
  RunningAs(const LocalUser& user, const std::function<void()>& loop) : pid_(fork()) {
    if (pid_ == 0) {
      if (!BecomeUser(user)) _exit(125);
      for (;;) loop();
    }
  }
  ~RunningAs() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    (void)waitpid(pid_, &status, 0);
  }
  RunningAs(const RunningAs&) = delete;
  RunningAs& operator=(const RunningAs&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

}  // namespace testing_support
