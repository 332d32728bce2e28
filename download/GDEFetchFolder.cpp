/*
 * Names each helper download folder after the creating process and a GUID. RemoveAbandoned later
 * recovers the process id from the name and uses kill to check whether that process still exists.
 * It removes the folder with DLEFileUtils::removeItem only when it is a real folder this user
 * owns.
 */
#include "download/GDEFetchFolder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "download/DLEFileUtils.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

namespace {

constexpr char kComponent[] = "GDEHelper";
constexpr char kPrefix[] = "oqv-fetch-";

// The process id a folder's name gives; 0 when the name is not one of ours.
pid_t ProcessOf(const std::string& name) {
  const std::string prefix = kPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* begin = name.data() + prefix.size();
  const char* end = name.data() + name.size();
  pid_t pid = 0;
  const auto [next, error] = std::from_chars(begin, end, pid);
  // Example: oqv-fetch-123-{...} gives 123; oqv-fetch-123 (nothing after the number) and
  // oqv-fetch-x-... give 0. A pid of 0 or below is refused because kill treats those as process
  // groups.
  if (error != std::errc() || next == begin || next == end || *next != '-' || pid <= 0) return 0;
  return pid;
}

// A folder, not a link to one, of this user.
bool OwnFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

// Only ESRCH counts as ended; EPERM means a process with that id exists under another user, so its
// folder stays.
bool HasEnded(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

bool GDEFetchFolder::Make(const std::string& temporaryFolder, std::string& folder) {
  std::string guid;
  StringUtils::GUIDString(guid);
  folder = temporaryFolder + "/" + kPrefix + std::to_string(getpid()) + "-" + guid;
  // mkdir fails on an existing path, so a name already taken is never reused.
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  LogComponent(kivo::ERROR, kComponent, "", "Failed to create the download folder %s, errno = %d",
               folder.c_str(), errno);
  return false;
}

void GDEFetchFolder::Remove(const std::string& folder) {
  int64_t code = 0;
  if (!DLEFileUtils::removeItem(folder, code))
    LogComponent(kivo::WARN, kComponent, "", "Failed to remove the download folder %s, errno = %d",
                 folder.c_str(), static_cast<int>(code));
}

void GDEFetchFolder::RemoveAbandoned(const std::string& temporaryFolder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(temporaryFolder.c_str()), &closedir);
  if (!entries) return;
  while (const dirent* entry = readdir(entries.get())) {
    const std::string name = entry->d_name;
    const pid_t pid = ProcessOf(name);
    // The cheap name checks come first; . and .. lack the prefix and are skipped there.
    if (pid == 0 || pid == getpid() || !HasEnded(pid)) continue;
    const std::string path = temporaryFolder + "/" + name;
    if (!OwnFolder(path)) continue;
    LogComponent(kivo::INFO, kComponent, "", "Removing the download folder %s left by process %d",
                 path.c_str(), static_cast<int>(pid));
    Remove(path);
  }
}
