/*
 * Takes and gives back the installer's cross-process locks under one in-process mutex, so the
 * workflow thread and the Apps panel's thread never work on a handle at the same time.
 * acquireLocks takes the bootstrapper lock, then the REZ lock unless silent, and only then tests
 * the other workflows' marks. On any failure, failAndDropLocks empties both handles before
 * answering, so the next call starts from nothing. acquireInstallLock and acquireOqvInstallLock
 * are separate steps, and releaseLocks undoes every lock except, on request, the OQV installation
 * lock.
 */
#include "app/workflow/DeploymentLocks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"

using KIVOUtils::NativeLock;
using KIVOUtils::SystemLevelMutex;

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr int kAnotherInstallerRunning = 81;
constexpr int kApplicationManagerRunning = 82;

// The text is passed as the argument of "%s", so a '%' in a message is printed as it stands and
// never read as a format.
void Log(int level, const char* text) { LogComponent(level, kComponent, "", "%s", text); }

// Every native lock here is keyed in the temp folder, which is also where NativeLock::IsLocked
// looks for the TXP mark below.
std::unique_ptr<NativeLock> MakeNativeLock(int32_t id, int32_t count) {
  return std::make_unique<NativeLock>(id, count, KIVOUtils::LOCK_IN_TEMP_FOLDER);
}

}  // namespace

WorkflowCheckResult DeploymentLocks::acquireLocks(bool silent, bool setupUtilityMode) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The mutex object is created once and then reused. failAndDropLocks and releaseLocks reset it,
  // so a later call builds a fresh one.
  if (!bootstrapperMutex_)
    bootstrapperMutex_ = std::make_unique<SystemLevelMutex>(kBootstrapperLockId);
  if (!bootstrapperMutex_->acquireLock()) {
    Log(kivo::ERROR, "Failed to acquire Bootstrapper Lock");
    return failAndDropLocks(kAnotherInstallerRunning, false, "BootsrapperLockAcquireFailed");
  }
  Log(kivo::INFO, "Bootstrapper Lock acquired");
  if (!silent) {
    if (!rezLock_) rezLock_ = MakeNativeLock(kRezLockId, 1);
    if (!rezLock_->acquireLock()) {
      Log(kivo::ERROR, "Failed to acquire REZ Lock");
      return failAndDropLocks(kAnotherInstallerRunning, false, "REZLockAcquireFailed");
    }
    Log(kivo::INFO, "REZ Lock acquired");
  }
  // The marks are only tested, never taken, and only once our own locks are held. KNAR and HD are
  // checked ahead of TXP, so with KNAR and TXP both present the answer is 81 without retry, not
  // 82.
  const bool knar = SystemLevelMutex::IsLocked(kKnarMarkId);
  // Because of the short-circuit, the HD mark is not queried at all in setup-utility mode.
  const bool hd = !setupUtilityMode && SystemLevelMutex::IsLocked(kHdMarkId);
  const bool txp = NativeLock::IsLocked(kTxpMarkId, 255, KIVOUtils::LOCK_IN_TEMP_FOLDER);
  if (knar || hd) {
    Log(kivo::ERROR, "Dep workflow is going on");
    // For example, KNAR and HD together give "DepWorkflowKNARHD", and HD alone gives
    // "DepWorkflowHD".
    const std::string detail = std::string("DepWorkflow") + (knar ? "KNAR" : "") + (hd ? "HD" : "");
    return failAndDropLocks(kAnotherInstallerRunning, false, detail.c_str());
  }
  if (txp) {
    Log(kivo::ERROR, "TXP workflow is going on");
    return failAndDropLocks(kApplicationManagerRunning, true, "");
  }
  return {};
}

WorkflowCheckResult DeploymentLocks::acquireInstallLock() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A process that is not root passes without touching the lock, and so does a second call while
  // the lock is already held.
  if (geteuid() != 0 || installLock_.isHeld()) return {};
  if (!installLock_.acquireLock()) {
    LogComponent(kivo::ERROR, kComponent, "", "Failed to acquire the install lock %s: %s",
                 kInstallLockPath, std::strerror(errno));
    return {kAnotherInstallerRunning, false, "BootsrapperLockAcquireFailed"};
  }
  Log(kivo::INFO, "Install lock acquired");
  return {};
}

WorkflowCheckResult DeploymentLocks::failAndDropLocks(int errorCode, bool retry,
                                                      const char* detailText) {
  // Dropping the handles is how these locks are given back here. The tests expect neither lock to
  // stay held after a failure.
  rezLock_.reset();
  bootstrapperMutex_.reset();
  return {errorCode, retry, detailText};
}

bool DeploymentLocks::releaseLocks(bool keepInstallationLocks) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (bootstrapperMutex_) {
    if (!bootstrapperMutex_->releaseLock()) Log(kivo::ERROR, "Failed to release bootstrapper lock");
    bootstrapperMutex_.reset();
  }
  // This call runs whether or not the install lock was taken, and it comes before the keep check,
  // so keepInstallationLocks never spares it.
  installLock_.releaseLock();
  if (rezLock_) {
    if (!rezLock_->releaseLock()) Log(kivo::ERROR, "Failed to release rez lock");
    rezLock_.reset();
  }
  if (keepInstallationLocks) return true;
  if (oqvInstallationLock_) {
    if (!oqvInstallationLock_->releaseLock())
      Log(kivo::ERROR, "Failed to release oqvInstallation lock");
    oqvInstallationLock_.reset();
  }
  return true;
}

bool DeploymentLocks::acquireOqvInstallLock() {
  std::lock_guard<std::mutex> hold(mutex_);
  // This replaces any earlier handle and keeps the new one even when taking it fails, so
  // hasOqvInstallationLock reports the handle, not the lock.
  oqvInstallationLock_ = MakeNativeLock(kOqvInstallationLockId, 1);
  if (!oqvInstallationLock_->acquireLock()) {
    Log(kivo::ERROR, "Failed to Acquire oqv installation lock.");
    return false;
  }
  return true;
}

bool DeploymentLocks::holdsBootstrapperLock() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return bootstrapperMutex_ != nullptr;
}

bool DeploymentLocks::holdsInstallLock() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return installLock_.isHeld();
}

bool DeploymentLocks::holdsRezLock() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return rezLock_ != nullptr;
}

bool DeploymentLocks::hasOqvInstallationLock() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return oqvInstallationLock_ != nullptr;
}
