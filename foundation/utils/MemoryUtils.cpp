/*
 * Reports volume free space, installed memory and the system volume name as text. GetFreeSpaceOnHD
 * lists the folder RootPath::Map gives for "/Volumes" and asks statvfs about each entry.
 * GetMachineRAM asks sysinfo and formats the result through RAMText. Nothing is cached between
 * calls.
 */
#include "foundation/utils/MemoryUtils.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <filesystem>
#include <system_error>

#include "foundation/utils/FormatString.h"
#include "foundation/utils/RootPath.h"
#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {
namespace HardwareUtils {
namespace {

namespace fs = std::filesystem;

constexpr char kVolumesFolder[] = "/Volumes";

// Free bytes of the file system holding `path`, as an unprivileged user
// may use them; false when it does not answer.
bool FreeBytes(const std::string& path, uint64_t& bytes) {
  struct statvfs facts {};
  if (statvfs(path.c_str(), &facts) != 0) return false;
  // f_bavail counts blocks free to unprivileged users, in units of f_frsize; for example, 1000
  // blocks of 4096 bytes give 4096000 bytes.
  bytes = static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
  return true;
}

}  // namespace

bool MemoryUtils::GetFreeSpaceOnHD(std::map<std::string, std::string>& volumes, void*) {
  std::error_code error;
  // The error_code overloads report failure through `error` instead of throwing.
  fs::directory_iterator entries(RootPath::Map(kVolumesFolder), error);
  if (error) return false;
  // Becomes true once any entry is seen, even one whose statvfs fails, so only a missing,
  // unreadable or empty folder gives false.
  bool listed = false;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return listed;
    listed = true;
    uint64_t bytes = 0;
    if (!FreeBytes(entries->path().string(), bytes)) continue;
    // For example, 12345678901 bytes give about 12.345679, which prints as "12.35".
    const float gigabytes = static_cast<float>(static_cast<double>(bytes) / 1e9);
    volumes[entries->path().filename().string()] =
        FormatString("%.2lf", static_cast<double>(gigabytes));
  }
  return listed;
}

bool MemoryUtils::GetMachineRAM(std::string& ram, void*) {
  struct sysinfo facts {};
  if (sysinfo(&facts) != 0) return false;
  // totalram counts units of mem_unit bytes, so their product is the byte total.
  ram = RAMText(static_cast<int64_t>(facts.totalram) * facts.mem_unit);
  return true;
}

bool MemoryUtils::GetSystemDrive(std::string& name, void*) {
  name = platform::PlatformFacts::SystemVolumeName();
  return true;
}

std::string MemoryUtils::RAMText(int64_t bytes) {
  // Integer division truncates: 17179869183 bytes / 2^30 gives 15, not 16.
  return FormatString("%d", static_cast<int>(bytes / (int64_t{1} << 30)));
}

}  // namespace HardwareUtils
}  // namespace KIVOUtils
