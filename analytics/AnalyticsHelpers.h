#pragma once

#include <chrono>
#include <string>

// What both analytics pipelines share besides their events: the event time
// text, GUID texts, a bounded copy, and the workflow ID of the run, read from
// the workflow-ID file in the console user's home (made when missing).
namespace AnalyticsFramework {

// The current time as event time text (formatTimeStr).
void getCurrentTimeStr(std::string& out);
// `when` in the machine's current time zone (TZ read again at each call) as
// "2026-12-08T07:27:53.123+01:00": milliseconds, then the offset from UTC as
// sign, hours, ":" and minutes ("+00:00" for UTC).
void formatTimeStr(std::chrono::system_clock::time_point when, std::string& out);

// A new random GUID text, 36 lower-case characters. Always true.
bool getGUIDString(std::string& out);

// Copies at most `size` - 1 bytes of `src` and a terminating zero into
// `dest`. False for a null pointer or a size below 1 (nothing written), and
// for an empty `src`; a cut copy is still true.
bool copyStr(char* dest, int size, const char* src);

// "<user support>/Oravo/KIVO/temp_rez_wid" on disk, making the two folders
// where missing; "" when the user's support folder cannot be had.
std::string getWorkflowIDfilePath();
// The run's workflow ID: the first 38 characters of the workflow-ID file,
// or, when the file is missing, shorter or unreadable, a new "{UUID}" (upper
// case) written as its whole content. Never empty; not cached, so an ID
// written by another process is seen at the next call.
std::string getWorkflowID();

}  // namespace AnalyticsFramework
