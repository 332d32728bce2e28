#pragma once

#include <cstdint>
#include <memory>

#include "app/workflow/WorkflowCheckResult.h"
#include "foundation/utils/NativeLock.h"
#include "foundation/utils/SystemLevelMutex.h"

// The cross-process locks that keep one installer of its kind at work and
// keep it off while another deployment workflow runs. Each handle is empty
// until its lock object is created. Only the workflow thread uses it; the
// locks exclude other processes, not threads. Destruction gives back every
// lock still held.
class DeploymentLocks {
 public:
  static constexpr int32_t kBootstrapperLockId = 0x232AEA8;  // SystemLevelMutex
  static constexpr int32_t kRezLockId = 0x4394AC9D;          // NativeLock, count 1
  static constexpr int32_t kKnarMarkId = 0x7D026448;         // SystemLevelMutex, tested only
  static constexpr int32_t kHdMarkId = 0x66CC2671;           // SystemLevelMutex, tested only
  static constexpr int32_t kTxpMarkId = 0x856E61;            // NativeLock, count 255, tested only
  static constexpr int32_t kOqvInstallationLockId = 0x12DFD5E;  // NativeLock, count 1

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

  // Gives back the bootstrapper and REZ locks, and unless
  // `keepInstallationLocks` the OQV installation lock; failures to release
  // are logged and ignored. Always true.
  bool releaseLocks(bool keepInstallationLocks);

  // Creates and keeps the OQV installation lock (even when taking it fails)
  // and takes it; false logged "Failed to Acquire oqv installation lock.".
  [[nodiscard]] bool acquireOqvInstallLock();

  bool holdsBootstrapperLock() const { return bootstrapperMutex_ != nullptr; }
  bool holdsRezLock() const { return rezLock_ != nullptr; }
  bool hasOqvInstallationLock() const { return oqvInstallationLock_ != nullptr; }

 private:
  WorkflowCheckResult failAndDropLocks(int errorCode, bool retry, const char* detailText);

  std::unique_ptr<KIVOUtils::SystemLevelMutex> bootstrapperMutex_;
  std::unique_ptr<KIVOUtils::NativeLock> rezLock_;
  std::unique_ptr<KIVOUtils::NativeLock> oqvInstallationLock_;
};
