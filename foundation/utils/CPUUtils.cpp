/*
 * Reads /proc/cpuinfo and reduces its "key : value" lines to three text facts: the first model
 * name, a core count, and the first cpu MHz as gigahertz. Each line is split at its first colon,
 * trimmed and fed into a CPUFacts accumulator. ParseCPUInfo then adds a map entry only for each
 * fact that is known.
 */
#include "foundation/utils/CPUUtils.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "foundation/utils/FormatString.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

constexpr char kCPUInfo[] = "/proc/cpuinfo";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The facts gathered while the lines go by.
struct CPUFacts {
  std::string name;
  std::string megahertz;
  int processors = 0;
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::string physicalId;
};

// The physical id is cleared at each processor line, so a core id is never paired with the
// previous processor's package.
void TakeLine(const std::string& key, const std::string& value, CPUFacts& facts) {
  if (key == "processor") {
    ++facts.processors;
    facts.physicalId.clear();
  } else if (key == "model name" && facts.name.empty()) {
    facts.name = value;
  } else if (key == "cpu MHz" && facts.megahertz.empty()) {
    facts.megahertz = value;
  } else if (key == "physical id") {
    facts.physicalId = value;
  } else if (key == "core id") {
    facts.cores.emplace(facts.physicalId, value);
  }
}

}  // namespace

void CPUUtils::ParseCPUInfo(const std::string& cpuinfo, std::map<std::string, std::string>& cpu) {
  CPUFacts facts;
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    TakeLine(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)), facts);
  }
  if (!facts.name.empty()) cpu["name"] = facts.name;
  // This counts distinct (package, core) pairs when any core id was seen, and processor lines
  // otherwise: four processors on (0,0), (0,0), (0,1) and (0,1) give 2.
  const size_t cores = facts.cores.empty() ? facts.processors : facts.cores.size();
  if (cores > 0) cpu["numberOfCores"] = FormatString("%d", static_cast<int>(cores));
  char* end = nullptr;
  // The whole value must parse and be positive: "fast" leaves end at 'f' and is dropped, while
  // "1199.999" gives 1.199999, printed as "1.20".
  const double megahertz = std::strtod(facts.megahertz.c_str(), &end);
  if (!facts.megahertz.empty() && *end == '\0' && megahertz > 0)
    cpu["frequencyInGHz"] = FormatString("%.2lf", megahertz / 1000.0);
}

bool CPUUtils::GetCPUDetails(std::map<std::string, std::string>& cpu, void*) {
  std::ifstream in(kCPUInfo);
  std::ostringstream text;
  text << in.rdbuf();
  ParseCPUInfo(text.str(), cpu);
  return true;
}

}  // namespace HardwareUtils
}  // namespace KIVOUtils
