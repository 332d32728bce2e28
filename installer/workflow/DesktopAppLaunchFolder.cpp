#include "installer/workflow/DesktopAppLaunchFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

using KIVOUtils::FolderWalk;

namespace {

constexpr char kComponent[] = "WorkflowManager";
constexpr char kPrefix[] = "oqv-launch-";
constexpr mode_t kFolderMode = 0755;
// How old an earlier launch's folder must be before it is removed.
constexpr time_t kEarlierAfterSeconds = 60;

// Whether `name` is one a launch folder gets.
bool LaunchFolderName(const std::string& name) {
  const std::string prefix = kPrefix;
  return name.compare(0, prefix.size(), prefix) == 0 &&
         StringUtils::IsGUIDString(name.substr(prefix.size()));
}

}  // namespace

bool DesktopAppLaunchFolder::Make(const std::string& temporaryFolder, std::string& folder) {
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string name = kPrefix + guid;
  const platform::ScopedFd parent = FolderWalk::Open(temporaryFolder);
  platform::ScopedFd made;
  bool fresh = false;
  if (parent.valid())
    made = FolderWalk::MakeIn(parent.get(), name, kFolderMode,
                              FolderWalk::Owner{geteuid(), getegid()}, &fresh);
  // Only a folder made now is the launch's: one found under the new name was
  // put there by someone else.
  if (made.valid() && fresh) {
    folder = temporaryFolder + "/" + name;
    return true;
  }
  const int error = made.valid() ? EEXIST : errno;
  LogComponent(kivo::ERROR, kComponent, "", "Failed to create the launch folder %s/%s, errno = %d",
               temporaryFolder.c_str(), name.c_str(), error);
  return false;
}

void DesktopAppLaunchFolder::Remove(const std::string& folder) {
  std::string parentPath, name;
  if (!FolderWalk::Split(folder, parentPath, name)) return;
  const platform::ScopedFd parent = FolderWalk::Open(parentPath);
  if (!parent.valid() || !FolderWalk::RemoveTree(parent.get(), name))
    LogComponent(kivo::WARN, kComponent, "", "Failed to remove the launch folder %s, errno = %d",
                 folder.c_str(), errno);
}

// In the shared temporary folder only the owner of an entry (or of the
// folder) may rename or remove it: a folder of this user's found here stays
// what it is until it is removed, through descriptors, links within it too.
void DesktopAppLaunchFolder::RemoveEarlier(const std::string& temporaryFolder) {
  const platform::ScopedFd parent = FolderWalk::Open(temporaryFolder);
  if (!parent.valid()) return;
  const time_t before = time(nullptr) - kEarlierAfterSeconds;
  for (const std::string& name : FolderWalk::Names(parent.get())) {
    struct stat info {};
    if (!LaunchFolderName(name) ||
        fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || info.st_mtime > before)
      continue;
    LogComponent(kivo::INFO, kComponent, "",
                 "Removing the launch folder %s/%s of an earlier launch", temporaryFolder.c_str(),
                 name.c_str());
    if (!FolderWalk::RemoveTree(parent.get(), name))
      LogComponent(kivo::WARN, kComponent, "",
                   "Failed to remove the launch folder %s/%s, errno = %d", temporaryFolder.c_str(),
                   name.c_str(), errno);
  }
}
