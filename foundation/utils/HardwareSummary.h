#pragma once

#include <string>

namespace KIVOUtils {
namespace HardwareUtils {

// The facts about the machine that the product service's compatibility
// script judges, as one line of JSON and a newline: "os", "volumes",
// "ramInGB", "processor", "dpiRatio", "openGLVersion", "displays" and
// "oqvVersion", every leaf a string. A copy goes to "hardwareConfig.json" in
// the console user's "~/Library/Logs/Quorvane/OQV"; a readable
// "HWCheckMarker.trace" there is answered instead of gathering anything.
//
// `logger` is a kivo::AbstractLogger* or null (component "HardwareUtils").
// `incomplete` may be null; when given it is only ever set to true, when a
// fact of the machine (not of the OS) is missing. False only when an
// unexpected failure stops the call; `summary` is then as it was.
//
// Runs on the caller's thread and waits for "system_profiler"; call it off
// the main thread.
bool FetchHardwareSummary(std::string& summary, void* logger, bool* incomplete);

}  // namespace HardwareUtils
}  // namespace KIVOUtils
