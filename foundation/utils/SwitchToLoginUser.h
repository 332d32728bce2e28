#pragma once

#include <mutex>

namespace KIVOUtils {

// For its life, the process's effective user is the console user (when one is
// known and differs from the effective user): per-user folders are then that
// user's. Not for starting programs: a child must drop every id, not only the
// effective one (ChildProcess::StartAs). The effective user id belongs to the
// whole process, so every thread runs as that user meanwhile; switchers on
// other threads wait for this one to end. Nesting on one thread is allowed.
class SwitchToLoginUser {
 public:
  SwitchToLoginUser();
  ~SwitchToLoginUser();
  SwitchToLoginUser(const SwitchToLoginUser&) = delete;
  SwitchToLoginUser& operator=(const SwitchToLoginUser&) = delete;

 private:
  // Held from construction to destruction; serialises switches process-wide.
  std::unique_lock<std::recursive_mutex> lock_;
  // The effective user id to restore; -1 when no switch was made.
  int savedEffectiveUid_ = -1;
};

}  // namespace KIVOUtils
