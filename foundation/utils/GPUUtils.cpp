/*
 * Runs system_profiler for SPDisplaysDataType as XML, parses the property list into a Json value
 * and turns each GPU in the first element's _items into text records, one per display. Model and
 * video memory are copied into every display record, which then gets its size and primary flag.
 * The OpenGL version is reported as a whole number.
 */
#include "foundation/utils/GPUUtils.h"

#include <cstdlib>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FormatString.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

constexpr char kSystemProfiler[] = "/usr/sbin/system_profiler";

// The text member `name` of `object`; "" when absent or not a text.
std::string Text(const Json::Value& object, const char* name) {
  const Json::Value* member = JsonUtils::FindMember(object, name);
  return member != nullptr && member->isString() ? member->asString() : "";
}

// The width and height of "2560 x 1600 @ 60 Hz" or "1920 x 1080"; false
// when the text has another form.
bool ReadResolution(const std::string& text, std::string& width, std::string& height) {
  std::vector<std::string> parts;
  // In "2560 x 1600 @ 60 Hz" the second part is "1600 @ 60 Hz", cut at " @ " to "1600"; without "
  // @ " find gives npos and the whole part stays.
  if (text.empty() || StringUtils::SplitStrings(parts, text, " x ") != 2) return false;
  width = parts[0];
  height = parts[1].substr(0, parts[1].find(" @ "));
  return !width.empty() && !height.empty();
}

GPUUtils::Record DisplayRecord(const GPUUtils::Record& gpu, const Json::Value& display) {
  GPUUtils::Record record = gpu;
  // Zero stays as the size when the resolution text is missing or in another form.
  record["widthInPixels"] = "0";
  record["heightInPixels"] = "0";
  record["isPrimary"] = Text(display, "spdisplays_main") == "spdisplays_yes" ? "true" : "false";
  std::string width;
  std::string height;
  if (ReadResolution(Text(display, "_spdisplays_resolution"), width, height)) {
    record["widthInPixels"] = width;
    record["heightInPixels"] = height;
  }
  return record;
}

void AddGPU(const Json::Value& gpu, std::vector<GPUUtils::Record>& displays) {
  GPUUtils::Record record;
  const std::string model = Text(gpu, "sppci_model");
  if (!model.empty()) record["gpuModelName"] = model;
  std::string memory = Text(gpu, "spdisplays_vram");
  if (memory.empty()) memory = Text(gpu, "_spdisplays_vram");
  const std::string megabytes = GPUUtils::VideoMemoryText(memory);
  if (!megabytes.empty()) record["vRAMInMB"] = megabytes;
  const Json::Value* list = JsonUtils::FindMember(gpu, "spdisplays_ndrvs");
  // A GPU with no display list still yields one record, built from an empty display value.
  if (list == nullptr || !list->isArray() || list->empty()) {
    displays.push_back(DisplayRecord(record, Json::Value()));
    return;
  }
  for (const Json::Value& display : *list) displays.push_back(DisplayRecord(record, display));
}

}  // namespace

std::string GPUUtils::VideoMemoryText(const std::string& text) {
  std::vector<std::string> parts;
  // Needs exactly two space-separated parts: "8 GB" gives "8000", "512 KB" gives 0.512 printed by
  // %f as "0.512000", and any other unit, as "1536 MB", keeps the number.
  if (text.empty() || StringUtils::SplitStrings(parts, text, " ") != 2) return "";
  if (parts[1] == "GB") return parts[0] + "000";
  if (parts[1] == "KB")
    return FormatString("%f", static_cast<double>(std::strtof(parts[0].c_str(), nullptr) / 1000));
  return parts[0];
}

bool GPUUtils::ParseDisplaysReport(const std::string& report, std::vector<Record>& displays) {
  Json::Value root;
  // Records are appended, never cleared; true comes back once _items is a non-empty array, even
  // when every entry was skipped.
  if (!PropertyList::Parse(report, root) || !root.isArray() || root.empty()) return false;
  const Json::Value& first = root[0];
  if (!first.isObject() || first.empty()) return false;
  const Json::Value* items = JsonUtils::FindMember(first, "_items");
  if (items == nullptr || !items->isArray() || items->empty()) return false;
  for (const Json::Value& gpu : *items) {
    if (gpu.isObject() && !gpu.empty()) AddGPU(gpu, displays);
  }
  return true;
}

bool GPUUtils::GetGPUDetails(std::vector<Record>& displays, std::string& openGLVersion, void*) {
  // Set before the report runs, so it is filled even when false is returned; the exit status is
  // not checked, only that the run worked and printed something.
  openGLVersion = FormatString("%d", static_cast<int>(platform::PlatformFacts::OpenGLVersion()));
  int status = 0;
  std::string report;
  if (!ChildProcess::Run(RootPath::Map(kSystemProfiler), {"-xml", "SPDisplaysDataType"}, status,
                         &report) ||
      report.empty())
    return false;
  return ParseDisplaysReport(report, displays);
}

}  // namespace HardwareUtils
}  // namespace KIVOUtils
