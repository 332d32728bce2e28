/*
 * Formats an instant as local time text with milliseconds and a UTC offset, makes lower-case GUID
 * texts, copies bounded C strings, and passes through to the workflow-ID file helpers for the
 * bootstrap workflow.
 */
#include "analytics/AnalyticsHelpers.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/WorkflowID.h"

namespace AnalyticsFramework {

void getCurrentTimeStr(std::string& out) { formatTimeStr(std::chrono::system_clock::now(), out); }

void formatTimeStr(std::chrono::system_clock::time_point when, std::string& out) {
  using std::chrono::milliseconds;
  const long long sinceEpoch =
      std::chrono::duration_cast<milliseconds>(when.time_since_epoch()).count();
  long long seconds = sinceEpoch / 1000;
  long long millis = sinceEpoch % 1000;
  // Division truncates towards zero, so an instant before the epoch gives a negative remainder.
  // For -1 ms: seconds 0 and millis -1 become seconds -1 and millis 999, which is 23:59:59.999 on
  // the day before the epoch.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const time_t clock = static_cast<time_t>(seconds);
  struct tm local {};
  {
    // The zone is read again at each call (a changed TZ applies at once);
    // the C library's zone state is shared by every thread that formats.
    static std::mutex zoneMutex;
    std::lock_guard<std::mutex> hold(zoneMutex);
    tzset();
    localtime_r(&clock, &local);
  }
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is the zone's offset east of UTC in seconds. For -12600 the magnitude is 12600:
  // 12600 / 3600 = 3 hours and 12600 % 3600 / 60 = 30 minutes, giving "-03:30".
  const long offset = local.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[96];
  std::snprintf(text, sizeof text, "%s.%03lld%c%02ld:%02ld", date, millis, offset < 0 ? '-' : '+',
                magnitude / 3600, magnitude % 3600 / 60);
  out = text;
}

bool getGUIDString(std::string& out) {
  std::string guid;
  const bool made = StringUtils::GUIDString(guid);
  // The lowered text is stored even when GUIDString reports failure; the caller decides from the
  // returned flag.
  out = StringUtils::ToLower(guid);
  return made;
}

bool copyStr(char* dest, int size, const char* src) {
  if (dest == nullptr || src == nullptr || size < 1) return false;
  // At most size - 1 bytes are copied, so the terminator always fits. With size 5 and "abcdef":
  // min(6, 4) = 4 bytes, "abcd", and the result is still true.
  const size_t length = std::min(std::strlen(src), static_cast<size_t>(size - 1));
  std::memcpy(dest, src, length);
  dest[length] = '\0';
  return src[0] != '\0';
}

std::string getWorkflowIDfilePath() {
  return WorkflowID::GetFilePath(WorkflowID::kBootstrapWorkflow);
}

std::string getWorkflowID() {
  return WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);
}

}  // namespace AnalyticsFramework
