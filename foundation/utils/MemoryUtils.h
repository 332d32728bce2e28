#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KIVOUtils {
namespace HardwareUtils {

// Memory and volume facts, as text. Stateless; safe on any thread. `logger`
// is accepted and not used: failures are results.
class MemoryUtils {
 public:
  // Adds, per entry of "/Volumes" whose file system answers, its free bytes
  // in units of 10^9 ("%.2lf"). False when "/Volumes" cannot be listed or is
  // empty; entries that do not answer are left out.
  static bool GetFreeSpaceOnHD(std::map<std::string, std::string>& volumes, void* logger = nullptr);
  // The installed memory in whole units of 2^30 bytes; `ram` unchanged on
  // failure.
  static bool GetMachineRAM(std::string& ram, void* logger = nullptr);
  // The name of the volume mounted at "/" (a platform fact).
  static bool GetSystemDrive(std::string& name, void* logger = nullptr);

  // `bytes` in whole units of 2^30, truncated ("%d").
  static std::string RAMText(int64_t bytes);
};

}  // namespace HardwareUtils
}  // namespace KIVOUtils
