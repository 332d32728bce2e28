#pragma once

#include <cstdint>

namespace KIVOUtils {
class KIVOEventsIntl;
}  // namespace KIVOUtils

// An auto-reset event for one waiting thread; null is no event.
typedef KIVOUtils::KIVOEventsIntl* KIVO_Event_t;

namespace KIVOUtils {

class EventUtils {
 public:
  // A new, not signalled event, or null (reported at WARN) when it cannot be made.
  [[nodiscard]] static KIVO_Event_t CreateEvnt();
  // Signals the event and wakes one waiter; the signal stays until a wait
  // consumes it.
  static void SetEvnt(KIVO_Event_t event);
  // Waits up to `milliseconds` (-1: without limit) for the event, which is not
  // signalled afterwards whatever the outcome. 0 signalled, 1 timed out,
  // 2 failed (a null event among others).
  static int WaitforEvent(KIVO_Event_t event, int64_t milliseconds);
  // 0, or -1 for a null event.
  static int DestroyEvent(KIVO_Event_t event);
};

}  // namespace KIVOUtils
