// system_profiler -xml SPDisplaysDataType
// Prints the display report as an XML property list: an array holding one
// dict whose "_items" has one dict per GPU ("_name", "sppci_model",
// "spdisplays_vram" when known, "spdisplays_ndrvs" with the displays on the
// first GPU). GPUs come from the DRM cards under /sys/class/drm; without any,
// one software GPU stands in. The displays are those of the facts file
// (PlatformFacts::Displays), the first one the main display. Exit 0, or 1 on
// any other arguments.
#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/utils/PropertyList.h"
#include "platform/facts/PlatformFacts.h"
#include "tools/macos-tools/MacOSTools.h"

namespace {

namespace fs = std::filesystem;
using DisplaySize = platform::PlatformFacts::DisplaySize;

constexpr char kDrmFolder[] = "/sys/class/drm";
constexpr char kSoftwareGpu[] = "Software Renderer";

// The first line of a small sysfs file, empty when unreadable.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  return line.size() > 256 ? "" : line;
}

bool IsCardName(const std::string& name) {
  return name.size() > 4 && name.compare(0, 4, "card") == 0 &&
         name.find_first_not_of("0123456789", 4) == std::string::npos;
}

// One GPU entry for a DRM card; null when its device cannot be read.
Json::Value CardEntry(const fs::path& card) {
  const std::string vendor = ReadLine(card / "device/vendor");
  const std::string device = ReadLine(card / "device/device");
  std::error_code ec;
  const std::string driver = fs::read_symlink(card / "device/driver", ec).filename().string();
  if (vendor.empty() && device.empty() && driver.empty()) return Json::Value();
  Json::Value gpu(Json::objectValue);
  const std::string model =
      (driver.empty() ? "DRM device" : driver) + " (" + vendor + ":" + device + ")";
  gpu["_name"] = model;
  gpu["sppci_model"] = model;
  const std::string vramBytes = ReadLine(card / "device/mem_info_vram_total");
  if (!vramBytes.empty() && vramBytes.find_first_not_of("0123456789") == std::string::npos &&
      vramBytes.size() < 19)
    gpu["spdisplays_vram"] = std::to_string(std::stoll(vramBytes) >> 20) + " MB";
  return gpu;
}

Json::Value Gpus() {
  std::vector<std::string> cards;
  std::error_code ec;
  for (fs::directory_iterator it(kDrmFolder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (IsCardName(it->path().filename().string())) cards.push_back(it->path().string());
  }
  std::sort(cards.begin(), cards.end());
  Json::Value gpus(Json::arrayValue);
  for (const std::string& card : cards) {
    Json::Value gpu = CardEntry(card);
    if (!gpu.isNull()) gpus.append(gpu);
  }
  if (gpus.empty()) {
    Json::Value software(Json::objectValue);
    software["_name"] = kSoftwareGpu;
    software["sppci_model"] = kSoftwareGpu;
    gpus.append(software);
  }
  return gpus;
}

Json::Value Displays(const std::vector<DisplaySize>& sizes) {
  Json::Value displays(Json::arrayValue);
  for (size_t i = 0; i < sizes.size(); ++i) {
    Json::Value display(Json::objectValue);
    display["_name"] = "Display " + std::to_string(i + 1);
    display["_spdisplays_resolution"] =
        std::to_string(sizes[i].width) + " x " + std::to_string(sizes[i].height) + " @ 60 Hz";
    display["spdisplays_main"] = i == 0 ? "spdisplays_yes" : "spdisplays_no";
    displays.append(display);
  }
  return displays;
}

}  // namespace

int RunSystemProfiler(const std::vector<std::string>& arguments) {
  if (arguments != std::vector<std::string>{"-xml", "SPDisplaysDataType"}) {
    std::fprintf(stderr, "usage: system_profiler -xml SPDisplaysDataType\n");
    return 1;
  }
  Json::Value gpus = Gpus();
  const std::vector<DisplaySize> sizes = platform::PlatformFacts::Displays();
  if (!sizes.empty()) gpus[0]["spdisplays_ndrvs"] = Displays(sizes);
  Json::Value report(Json::objectValue);
  report["_dataType"] = "SPDisplaysDataType";
  report["_items"] = gpus;
  Json::Value root(Json::arrayValue);
  root.append(report);
  const std::string xml = KIVOUtils::PropertyList::Write(root);
  const bool written = std::fwrite(xml.data(), 1, xml.size(), stdout) == xml.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
