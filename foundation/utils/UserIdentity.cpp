#include "foundation/utils/UserIdentity.h"

#include <grp.h>
#include <limits.h>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/RootPath.h"

extern char** environ;

namespace KIVOUtils {
namespace {

// What the kernel accepts at most in setgroups.
constexpr int kMaxGroups = NGROUPS_MAX;

// The groups the user database gives `name`, `gid` included; false when
// they cannot be read.
bool GroupsOf(const std::string& name, gid_t gid, std::vector<gid_t>& groups) {
  int count = 32;
  for (;;) {
    groups.assign(static_cast<size_t>(count), 0);
    int found = count;
    if (getgrouplist(name.c_str(), gid, groups.data(), &found) >= 0) {
      groups.resize(static_cast<size_t>(found));
      return true;
    }
    // Too small: `found` now says how many there are.
    if (found <= count || found > kMaxGroups) return false;
    count = found;
  }
}

}  // namespace

bool UserIdentity::OfConsoleUser(UserIdentity& identity) {
  UserIdentity user;
  if (!ConsoleUser::Get(user.name, user.uid, user.gid) || user.name == "loginwindow" ||
      !GroupsOf(user.name, user.gid, user.groups))
    return false;
  user.home = RootPath::Map("/Users/" + user.name);
  identity = std::move(user);
  return true;
}

std::vector<std::string> UserIdentity::Environment() const {
  const std::pair<std::string, std::string> named[] = {
      {"HOME=", home}, {"USER=", name}, {"LOGNAME=", name}};
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [prefix, value] : named)
      replaced = replaced || text.compare(0, prefix.size(), prefix) == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [prefix, value] : named) environment.push_back(prefix + value);
  return environment;
}

}  // namespace KIVOUtils
