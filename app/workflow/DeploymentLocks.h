#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/workflow/WorkflowCheckResult.h"
#include "foundation/utils/NativeLock.h"
#include "foundation/utils/RootOnlyLock.h"
#include "foundation/utils/SystemLevelMutex.h"

// The cross-process locks that keep one installer of its kind at work and
// keep it off while another deployment workflow runs. Each handle is empty
// until its lock object is created. The locks exclude other processes, not
// threads; the workflow thread takes and gives them back, and the Apps
// panel's thread may give them back at the same time (the desktop service's
// early start). Destruction gives back every lock still held.
//
// The shared semaphore sets serve every user and the suite's other programs,
// so any user can hold them (the clear "another installer is running" error)
// or change them so that they admit two. Beside the bootstrapper lock stands
// therefore the install lock, which only root processes can take: the
// process that installs takes it before its first administrator state.
class DeploymentLocks {
 public:
  static constexpr int32_t kBootstrapperLockId = 0x232AEA8;  // SystemLevelMutex
  static constexpr int32_t kRezLockId = 0x4394AC9D;          // NativeLock, count 1
  static constexpr int32_t kKnarMarkId = 0x7D026448;         // SystemLevelMutex, tested only
  static constexpr int32_t kHdMarkId = 0x66CC2671;           // SystemLevelMutex, tested only
  static constexpr int32_t kTxpMarkId = 0x856E61;            // NativeLock, count 255, tested only
  static constexpr int32_t kOqvInstallationLockId = 0x12DFD5E;  // NativeLock, count 1
  static constexpr char kInstallLockPath[] = "/var/run/com.oravo.oqv.installer.lock";

  DeploymentLocks() = default;
  DeploymentLocks(const DeploymentLocks&) = delete;
  DeploymentLocks& operator=(const DeploymentLocks&) = delete;

  // Takes the bootstrapper lock and, unless `silent`, the REZ lock, then
  // tests the other workflows' marks (HD ignored in `setupUtilityMode`).
  // Failures: 81 without retry (detail "BootsrapperLockAcquireFailed",
  // "REZLockAcquireFailed", or "DepWorkflow" + "KNAR" and/or "HD") and 82
  // with retry (the application manager's workflow); on any failure no lock
  // is kept, so a retry starts over. Logged as the workflow logs them.
  [[nodiscard]] WorkflowCheckResult acquireLocks(bool silent, bool setupUtilityMode);

  // Takes the install lock (a RootOnlyLock) when this process is root; a
  // process that is not root installs nothing another run could meet, and
  // passes without it. Failure: 81 without retry, detail
  // "BootsrapperLockAcquireFailed", as for the bootstrapper lock it stands
  // beside. Kept until releaseLocks gives back the bootstrapper lock.
  [[nodiscard]] WorkflowCheckResult acquireInstallLock();

  // Gives back the bootstrapper, install and REZ locks, and unless
  // `keepInstallationLocks` the OQV installation lock; failures to release
  // are logged and ignored. Always true.
  bool releaseLocks(bool keepInstallationLocks);

  // Creates and keeps the OQV installation lock (even when taking it fails)
  // and takes it; false logged "Failed to Acquire oqv installation lock.".
  [[nodiscard]] bool acquireOqvInstallLock();

  bool holdsBootstrapperLock() const;
  bool holdsInstallLock() const;
  bool holdsRezLock() const;
  bool hasOqvInstallationLock() const;

 private:
  // Called with `mutex_` held.
  WorkflowCheckResult failAndDropLocks(int errorCode, bool retry, const char* detailText);

  // Guards the handles and the install lock below.
  mutable std::mutex mutex_;

  std::unique_ptr<KIVOUtils::SystemLevelMutex> bootstrapperMutex_;
  KIVOUtils::RootOnlyLock installLock_{kInstallLockPath};
  std::unique_ptr<KIVOUtils::NativeLock> rezLock_;
  std::unique_ptr<KIVOUtils::NativeLock> oqvInstallationLock_;
};
