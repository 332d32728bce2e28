#include "peers/helper-tool/CallerRights.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace {

static_assert(sizeof(gid_t) == sizeof(uint32_t), "group ids pass as they are");

// The system calls themselves: the C library's setgroups changes every
// thread of the process, and these change the calling thread alone.
bool SetThreadGroups(const std::vector<uint32_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid answer the id held before, whether or not they
// changed it: the id they answer next tells.
bool SetThreadFsUid(uid_t uid) {
  (void)syscall(SYS_setfsuid, uid);
  return static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid;
}

bool SetThreadFsGid(gid_t gid) {
  (void)syscall(SYS_setfsgid, gid);
  return static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

}  // namespace

CallerRights::CallerRights(const User& user) {
  if (user.uid == 0) {
    taken_ = true;
    return;
  }
  if (geteuid() != 0) return;
  const int count = getgroups(0, nullptr);
  ownGroups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || getgroups(count, reinterpret_cast<gid_t*>(ownGroups_.data())) != count) return;
  changed_ = true;
  // The file-system user id goes last: until then the thread keeps the right
  // to change its groups, and it drops root's file rights with it.
  taken_ = SetThreadGroups(user.groups) && SetThreadFsGid(user.gid) && SetThreadFsUid(user.uid);
}

CallerRights::~CallerRights() {
  if (!changed_) return;
  // A serving thread left with a caller's rights would serve the next caller
  // with them: better no helper tool at all.
  if (!SetThreadFsUid(geteuid()) || !SetThreadFsGid(getegid()) || !SetThreadGroups(ownGroups_))
    std::abort();
}
