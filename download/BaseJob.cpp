/*
 * Each state change is a compare-and-swap loop on the shared atomic. A failed weak exchange
 * reloads `now` with the state actually there, so the next pass picks its target, or gives up,
 * from fresh data. A pause, resume or stop racing with another thread therefore never overwrites a
 * change it did not see.
 */
#include "download/BaseJob.h"

#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"

namespace {

bool StoppedOrFinished(uint32_t state) {
  return state == BaseJob::kStopRequested || state == BaseJob::kStopped ||
         state == BaseJob::kFinished;
}

}  // namespace

bool BaseJob::pauseJob() {
  uint32_t now = state();
  while (true) {
    if (StoppedOrFinished(now)) {
      GDELogger::get().info("%s", "BaseJob::pauseJob: job is either stopped or getting stopped");
      return false;
    }
    // The target depends on the state just seen. A running job goes to kPaused, and any other
    // state that is not a stop goes to kReady. If the exchange fails, the stop test runs again on
    // the reloaded state before the next try.
    if (state_.compare_exchange_weak(now, now == kRunning ? kPaused : kReady)) return true;
  }
}

bool BaseJob::resumeJob() {
  uint32_t now = state();
  while (true) {
    if (StoppedOrFinished(now)) {
      GDELogger::get().info("%s", "BaseJob::resumeJob : job is either stopped or getting stopped");
      return false;
    }
    if (state_.compare_exchange_weak(now, kRunning)) return true;
  }
}

bool BaseJob::stop() {
  uint32_t now = state();
  // Even a finished job ends as kStopped. Any other state only records the request as
  // kStopRequested, and beginRun turns that into kStopped.
  while (!state_.compare_exchange_weak(
      now, now == kStopped || now == kFinished ? uint32_t{kStopped} : uint32_t{kStopRequested})) {
  }
  return true;
}

bool BaseJob::beginRun() {
  uint32_t now = state();
  while (true) {
    if (now == kStopRequested) {
      // A stop asked for before the start wins: the job settles in kStopped and the caller must
      // not do its work.
      if (state_.compare_exchange_weak(now, kStopped)) return false;
      continue;
    }
    if (state_.compare_exchange_weak(now, kRunning)) return true;
  }
}
