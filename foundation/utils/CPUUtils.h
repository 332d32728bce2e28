#pragma once

#include <map>
#include <string>

namespace KIVOUtils {
namespace HardwareUtils {

// The processor facts, as text: "name" (the brand text), "numberOfCores"
// ("%d") and "frequencyInGHz" ("%.2lf"). Stateless; safe on any thread.
class CPUUtils {
 public:
  // Adds the facts of /proc/cpuinfo that are known and non-empty. Always
  // true: an empty map means nothing was found. `logger` is not used.
  static bool GetCPUDetails(std::map<std::string, std::string>& cpu, void* logger = nullptr);
  // The same facts from a text in the form of /proc/cpuinfo. The cores are
  // the distinct physical cores, or the logical processors where the text
  // does not tell cores apart; the frequency is the first processor's.
  static void ParseCPUInfo(const std::string& cpuinfo, std::map<std::string, std::string>& cpu);
};

}  // namespace HardwareUtils
}  // namespace KIVOUtils
