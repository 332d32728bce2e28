/*
 * Builds an auto-reset event from a pthread mutex, a condition variable timed on CLOCK_MONOTONIC
 * and a notSignalled flag that is read and written only with the mutex held. CreateEvnt allocates
 * and initialises the event, SetEvnt clears the flag and wakes one waiter, and WaitforEvent waits
 * through WaitLocked and sets the flag again before it unlocks. DestroyEvent deletes the event, so
 * no call may use that handle afterwards.
 */
#include "foundation/utils/EventUtils.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

// The event behind a KIVO_Event_t. Its condition variable times waits on
// CLOCK_MONOTONIC so that a change of the wall clock does not cut them short
// or stretch them.
class KIVOEventsIntl {
 public:
  KIVOEventsIntl() = default;
  KIVOEventsIntl(const KIVOEventsIntl&) = delete;
  KIVOEventsIntl& operator=(const KIVOEventsIntl&) = delete;

  // False, after reporting which part failed, when the event is unusable.
  bool initialise() {
    if (pthread_mutex_init(&mutex, nullptr) != 0) {
      UtilityLog(nullptr, kivo::ERROR, "KIVOEventsIntl", "Failed to initialise the Mutex");
      return false;
    }
    // Set at once, so the destructor still destroys the mutex when the condition variable fails
    // after it.
    hasMutex = true;
    pthread_condattr_t attributes;
    bool ready = pthread_condattr_init(&attributes) == 0;
    // The chain stops at the first call that fails and leaves `ready` false.
    ready = ready && pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!ready) {
      UtilityLog(nullptr, kivo::ERROR, "KIVOEventsIntl",
                 "Failed to initialise the Condition Variable");
      return false;
    }
    hasCondition = true;
    return true;
  }
  ~KIVOEventsIntl() {
    if (hasCondition) pthread_cond_destroy(&condition);
    if (hasMutex) pthread_mutex_destroy(&mutex);
  }

  pthread_mutex_t mutex;
  pthread_cond_t condition;
  bool notSignalled = true;  // guarded by mutex
  // These record what initialise made, so the destructor releases only that.
  bool hasMutex = false;
  bool hasCondition = false;
};

namespace {

// The absolute CLOCK_MONOTONIC time `milliseconds` from now.
timespec DeadlineAfter(int64_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Whole seconds and the remainder go to separate fields: at 5.9 s plus 250 ms, tv_nsec reaches
  // 1150000000 and is carried below to 6 s and 150000000. One carry suffices because each part
  // stays under a second.
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// Waits under the held mutex until signalled: 0, or 1 at the deadline, or 2.
int WaitLocked(KIVOEventsIntl& event, int64_t milliseconds) {
  const bool unlimited = milliseconds == -1;
  // A negative limit other than -1 gives a deadline of now, so an unsignalled event times out at
  // once.
  const timespec deadline = DeadlineAfter(milliseconds < 0 ? 0 : milliseconds);
  // The loop absorbs spurious wakeups, and an event that is already signalled returns 0 without
  // waiting.
  while (event.notSignalled) {
    const int waited = unlimited
                           ? pthread_cond_wait(&event.condition, &event.mutex)
                           : pthread_cond_timedwait(&event.condition, &event.mutex, &deadline);
    // A signal that lands together with the timeout still counts as signalled.
    if (waited == ETIMEDOUT) return event.notSignalled ? 1 : 0;
    if (waited != 0) return 2;
  }
  return 0;
}

}  // namespace

KIVO_Event_t EventUtils::CreateEvnt() {
  auto* event = new KIVOEventsIntl();
  if (!event->initialise()) {
    delete event;
    UtilityLog(nullptr, kivo::WARN, "KIVOEvents", "Failed in CreateEvnt");
    return nullptr;
  }
  return event;
}

void EventUtils::SetEvnt(KIVO_Event_t event) {
  if (event == nullptr) {
    UtilityLog(nullptr, kivo::ERROR, "KIVOEvents", "NULL KIVO_Event_t object passed in SetEvnt ");
    return;
  }
  pthread_mutex_lock(&event->mutex);
  event->notSignalled = false;
  pthread_cond_signal(&event->condition);
  pthread_mutex_unlock(&event->mutex);
}

int EventUtils::WaitforEvent(KIVO_Event_t event, int64_t milliseconds) {
  if (event == nullptr) {
    UtilityLog(nullptr, kivo::ERROR, "KIVOEvents",
               "NULL KIVO_Event_t object passed in WaitforEvent ");
    return 2;
  }
  if (pthread_mutex_lock(&event->mutex) != 0) return 2;
  const int outcome = WaitLocked(*event, milliseconds);
  // The flag is reset under the same lock as the wait, so a SetEvnt that arrives after the unlock
  // stays pending for the next wait.
  event->notSignalled = true;
  pthread_mutex_unlock(&event->mutex);
  return outcome;
}

int EventUtils::DestroyEvent(KIVO_Event_t event) {
  if (event == nullptr) {
    UtilityLog(nullptr, kivo::ERROR, "KIVOEvents",
               "NULL KIVO_Event_t object passed in DestroyEvent ");
    return -1;
  }
  delete event;
  return 0;
}

}  // namespace KIVOUtils
