#include "foundation/utils/SwitchToLoginUser.h"

#include <unistd.h>

#include <string>

#include "foundation/utils/ConsoleUser.h"

namespace KIVOUtils {
namespace {

std::recursive_mutex& SwitchToLoginUserCriticalSection() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

SwitchToLoginUser::SwitchToLoginUser() : lock_(SwitchToLoginUserCriticalSection()) {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  if (!ConsoleUser::Get(name, uid, gid)) return;
  const uid_t current = geteuid();
  if (uid == current) return;
  if (seteuid(uid) == 0) savedEffectiveUid_ = static_cast<int>(current);
}

SwitchToLoginUser::~SwitchToLoginUser() {
  if (savedEffectiveUid_ == -1) return;
  // Back to an id this process held a moment ago; a refusal leaves nothing to undo.
  const int restored = seteuid(static_cast<uid_t>(savedEffectiveUid_));
  (void)restored;
}

}  // namespace KIVOUtils
