#pragma once

#include <map>
#include <string>
#include <vector>

namespace KIVOUtils {
namespace HardwareUtils {

// The graphics facts: the OpenGL level and one record per display of each
// GPU (one for a GPU without displays) with "gpuModelName" and "vRAMInMB"
// when known, and always "widthInPixels", "heightInPixels" ("0" when not
// known) and "isPrimary" ("true" for the main display). Stateless; safe on
// any thread. `logger` is accepted and not used.
class GPUUtils {
 public:
  using Record = std::map<std::string, std::string>;

  // `openGLVersion` is always set ("%d"; "0" when no renderer reports one).
  // Runs "/usr/sbin/system_profiler -xml SPDisplaysDataType" and waits for
  // it; records are appended in its order. False when the tool cannot run,
  // prints nothing, or its report names no GPU.
  static bool GetGPUDetails(std::vector<Record>& displays, std::string& openGLVersion,
                            void* logger = nullptr);

  // The records of a display report (the tool's XML property list): false
  // when it is not one or names no GPU. Each display's record holds that
  // display's own facts; nothing passes from one display to the next.
  static bool ParseDisplaysReport(const std::string& report, std::vector<Record>& displays);

  // "vRAMInMB" of a video-memory text ("2 GB" -> "2000", "512 KB" ->
  // "0.512000", "1536 MB" -> "1536"); empty unless the text is two parts
  // split at one blank.
  static std::string VideoMemoryText(const std::string& text);
};

}  // namespace HardwareUtils
}  // namespace KIVOUtils
