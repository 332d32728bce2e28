#include "foundation/utils/HardwareSummary.h"

#include <fcntl.h>
#include <json/value.h>
#include <sys/stat.h>

#include <exception>
#include <map>
#include <vector>

#include "foundation/utils/CPUUtils.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/FormatString.h"
#include "foundation/utils/GPUUtils.h"
#include "foundation/utils/JsonUtils.h"
#include "foundation/utils/MemoryUtils.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"
#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

constexpr char kComponent[] = "HardwareUtils";
constexpr char kMarkerName[] = "HWCheckMarker.trace";
constexpr char kCopyName[] = "hardwareConfig.json";
constexpr char kDesktopApp[] = "OQV/Quorvane.app";
// As the logging library makes the log folders it shares with the copy.
constexpr mode_t kLogFolderMode = 0755;
// Dots per inch of a screen at scale 1.
constexpr float kBaseDotsPerInch = 72.0f;

void LogFailure(void* logger, const char* what) {
  UtilityLog(logger, kivo::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. %s", what);
}

// "~/Library/Logs/Quorvane" and its "OQV", where the marker and the copy live.
struct SummaryFolders {
  std::string quorvane;
  std::string oqv;
};

bool FindFolders(SummaryFolders& folders) {
  std::string logs;
  if (!FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, logs)) return false;
  folders.quorvane = logs + "/Quorvane";
  folders.oqv = folders.quorvane + "/OQV";
  return true;
}

bool IsLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The folders belong to the console user while we run as root: a link among
// them could point our reads and writes anywhere, so it is never followed.
bool LinkOnTheWay(const SummaryFolders& folders) {
  return IsLink(folders.quorvane) || IsLink(folders.oqv);
}

// True with the marker's text in `summary` when the marker is there and reads.
// It is opened through the folder's descriptor, never through a link, and
// read from that very file.
bool ReadMarker(const SummaryFolders& folders, std::string& summary, void* logger) {
  const ScopedFd folder = FolderWalk::Open(folders.oqv);
  const ScopedFd marker =
      folder.valid() ? FolderWalk::OpenFile(folder.get(), kMarkerName, O_RDONLY, 0) : ScopedFd();
  if (!marker.valid()) return false;
  UtilityLog(logger, kivo::INFO, "checkHardwareRequirements",
             "Loading local file HWCheckMarker.trace...");
  return FileUtils::LoadContentOfFileAtPath(FolderWalk::DescriptorPath(marker.get()), summary);
}

Json::Value OSFacts(void* logger) {
  Json::Value os(Json::objectValue);
  os["type"] = "mac";
  OSUtils::OSVersion version;
  if (!OSUtils::GetCurrentOSVersion(version)) {
    LogFailure(logger, "GetCurrentOSVersion API Failed");
  } else {
    std::string text;
    if (!OSUtils::GetOSVersionStringFromOSVersion(version, text) || text.empty())
      LogFailure(logger, "GetOSVersionStringFromOSVersion API Failed");
    else
      os["version"] = text;
    std::string name;
    if (!OSUtils::GetCurrentOSName(version, name) || name.empty())
      LogFailure(logger, "GetCurrentOSName API Failed");
    else
      os["name"] = name;
  }
  OSUtils::OSBitness bitness = 0;
  if (!OSUtils::GetCurrentOSBitness(bitness))
    LogFailure(logger, "GetCurrentOSBitness API Failed");
  else
    os["architecture"] = FormatString("%d", bitness);
  return os;
}

// Each Add* answers false when its facts are missing.
bool AddVolumes(Json::Value& summary, void* logger) {
  std::map<std::string, std::string> volumes;
  if (!MemoryUtils::GetFreeSpaceOnHD(volumes) || volumes.empty()) {
    LogFailure(logger, "GetFreeSpaceOnHD API Failed");
    return false;
  }
  std::string system;
  if (!MemoryUtils::GetSystemDrive(system)) {
    LogFailure(logger, "GetSystemDrive API Failed");
    return false;
  }
  Json::Value list(Json::arrayValue);
  for (const auto& [name, free] : volumes) {
    Json::Value volume(Json::objectValue);
    // Only the system volume itself: "Mac" is not primary beside "Mac HD".
    volume["isPrimary"] = name == system ? "true" : "false";
    volume["name"] = name;
    volume["freeSpaceInGB"] = free;
    list.append(volume);
  }
  summary["volumes"] = list;
  return true;
}

bool AddMemory(Json::Value& summary, void* logger) {
  std::string ram;
  if (!MemoryUtils::GetMachineRAM(ram) || ram.empty()) {
    LogFailure(logger, "GetMachineRAM API Failed");
    return false;
  }
  summary["ramInGB"] = ram;
  return true;
}

bool AddProcessor(Json::Value& summary, void* logger) {
  std::map<std::string, std::string> cpu;
  if (!CPUUtils::GetCPUDetails(cpu) || cpu.empty()) {
    LogFailure(logger, "GetCPUDetails API Failed");
    return false;
  }
  Json::Value processor(Json::objectValue);
  for (const auto& [key, value] : cpu) processor[key] = value;
  summary["processor"] = processor;
  return true;
}

// The main display's whole dots per inch over 72; 0 without a display.
void AddDpiRatio(Json::Value& summary) {
  const std::vector<platform::PlatformFacts::DisplaySize> displays =
      platform::PlatformFacts::Displays();
  const float ratio =
      displays.empty() ? 0.0f : static_cast<float>(displays[0].dotsPerInch) / kBaseDotsPerInch;
  std::string text;
  StringUtils::DoubleToNativeString(ratio, text);
  summary["dpiRatio"] = text;
}

bool AddGraphics(Json::Value& summary, void* logger) {
  std::vector<GPUUtils::Record> records;
  std::string openGL;
  if (!GPUUtils::GetGPUDetails(records, openGL)) {
    LogFailure(logger, "GetGPUDetails API Failed");
    return false;
  }
  bool complete = !openGL.empty();
  if (complete) summary["openGLVersion"] = openGL;
  Json::Value list(Json::arrayValue);
  for (const GPUUtils::Record& record : records) {
    if (record.empty()) continue;
    Json::Value display(Json::objectValue);
    for (const auto& [key, value] : record) display[key] = value;
    list.append(display);
  }
  if (list.empty()) return false;
  summary["displays"] = list;
  return complete;
}

bool AddDesktopAppVersion(Json::Value& summary) {
  std::string app;
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, app)) return false;
  FileUtils::AppendPath(app, kDesktopApp);
  std::string version;
  if (!FileUtils::PathExists(app) || !FileUtils::getApplicationVersion(app, version) ||
      version.empty())
    return false;
  summary["oqvVersion"] = version;
  return true;
}

// Adds the machine's facts; true when one is missing.
bool AddMachineFacts(Json::Value& summary, void* logger) {
  bool missing = false;
  try {
    missing = !AddVolumes(summary, logger);
    missing = !AddMemory(summary, logger) || missing;
    missing = !AddProcessor(summary, logger) || missing;
    AddDpiRatio(summary);
    missing = !AddGraphics(summary, logger) || missing;
    missing = !AddDesktopAppVersion(summary) || missing;
  } catch (const std::exception&) {  // JSON library or allocation
    LogFailure(logger, "Exception in fetching additional summary.");
    return true;
  }
  return missing;
}

// A folder made for the copy belongs to the console user, so the user's own
// runs and tools may write there later; no other user may.
void WriteCopy(const SummaryFolders& folders, const std::string& summary, void* logger) {
  if (LinkOnTheWay(folders)) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "In HardwareUtils::FetchHardwareSummary. Not writing through the link at %s",
               folders.quorvane.c_str());
    return;
  }
  if (!FileUtils::PathExists(folders.oqv)) {
    FileHelpers::createFolder(folders.quorvane, kLogFolderMode, true);
    FileHelpers::createFolder(folders.oqv, kLogFolderMode, true);
    if (!FileUtils::PathExists(folders.oqv)) {
      UtilityLog(logger, kivo::ERROR, kComponent,
                 "In HardwareUtils::FetchHardwareSummary. Failed to create directory at path %s",
                 folders.oqv.c_str());
      return;
    }
  }
  if (!FileUtils::CreateFileWithContentAtPath(folders.oqv + "/" + kCopyName, summary, nullptr,
                                              true))
    LogFailure(logger, "CreateFileWithContentAtPath API Failed");
}

}  // namespace

bool FetchHardwareSummary(std::string& summary, void* logger, bool* incomplete) {
  try {
    // Without the log folder there is no marker to read and no copy to
    // write, but the facts are still worth gathering.
    SummaryFolders folders;
    const bool haveFolders = FindFolders(folders);
    if (haveFolders && ReadMarker(folders, summary, logger)) return true;
    Json::Value facts(Json::objectValue);
    facts["os"] = OSFacts(logger);
    if (AddMachineFacts(facts, logger) && incomplete != nullptr) *incomplete = true;
    summary = StringUtils::UTF8ToNative(JsonUtils::WriteCompact(facts) + "\n");
    if (haveFolders) WriteCopy(folders, summary, logger);
    return true;
  } catch (const std::exception&) {  // JSON library or allocation
    LogFailure(logger, "Exception in fetching summary.");
    return false;
  }
}

}  // namespace HardwareUtils
}  // namespace KIVOUtils
