#include "prefs/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/logging/Logger.h"
#include "foundation/utils/FolderWalk.h"

namespace {

constexpr char kComponent[] = "OPM";
constexpr mode_t kDefaultFileMode = 0644;

Logger* Log() { return Logger::getInstance(); }

// The folder of `path` opened (FolderWalk), and its last component.
platform::ScopedFd OpenFolderOf(const std::string& path, std::string& name) {
  std::string folder;
  if (!KIVOUtils::FolderWalk::Split(path, folder, name)) {
    errno = EINVAL;
    return platform::ScopedFd();
  }
  return KIVOUtils::FolderWalk::Open(folder);
}

// Whether the file `info` in the open folder `folder` is the store's: root's,
// this process's user's, the console user's (the store is theirs) or the
// folder's owner's, who may replace it anyway. Another user's file found at
// the store's name keeps the mode its owner gave it.
bool StoreOwnersFile(const struct stat& info, int folder) {
  const auto console = KIVOUtils::FolderWalk::ConsoleUserOwner();
  struct stat folderInfo {};
  return info.st_uid == 0 || info.st_uid == geteuid() || (console && info.st_uid == console->uid) ||
         (fstat(folder, &folderInfo) == 0 && info.st_uid == folderInfo.st_uid);
}

// Gives the file `name` in the open folder `folder` the default mode when it
// is a regular file with no other name (FolderWalk::OpenFile), never reached
// through a link, and the store's. 0, or the errno of the failure.
int SetDefaultMode(int folder, const std::string& name) {
  const platform::ScopedFd file = KIVOUtils::FolderWalk::OpenFile(folder, name, O_RDONLY, 0);
  struct stat info {};
  if (!file.valid() || fstat(file.get(), &info) != 0) return errno;
  if (!StoreOwnersFile(info, folder)) return EPERM;
  return fchmod(file.get(), kDefaultFileMode) == 0 ? 0 : errno;
}

}  // namespace

int setFileAttributesToDefault(const std::string& path) {
  if (path.empty()) {
    Log()->logInfo(kComponent, "Invalid arguments to setFileAttributesToDefault");
    return -1;
  }
  // Opened through its folder's descriptor and without following a link, so
  // that a link planted at the path or among its folders cannot redirect the
  // change to another file.
  std::string name;
  int error = 0;
  platform::ScopedFd folder = OpenFolderOf(path, name);
  if (!folder.valid()) error = errno;
  struct stat info {};
  if (folder.valid() && fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    error = errno;
  if (error == ENOENT) {
    Log()->logInfo(kComponent, "File Path :%s does not exist", path.c_str());
    return 0;
  }
  if (error == 0) {
    error = SetDefaultMode(folder.get(), name);
    if (error == 0) return 0;
  }
  Log()->logInfo(kComponent, "Failed to set default attributes for File :%s error:%d ",
                 path.c_str(), error);
  return -1;
}

namespace StoreFiles {

bool RegularFileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool CreateStoreFile(const std::string& path) {
  std::string name;
  const platform::ScopedFd folder = OpenFolderOf(path, name);
  if (!folder.valid()) return false;
  bool created = false;
  const platform::ScopedFd file = KIVOUtils::FolderWalk::OpenFile(
      folder.get(), name, O_RDWR | O_CREAT, kDefaultFileMode, &created);
  return file.valid() &&
         (!created || KIVOUtils::FolderWalk::SetAttributes(file.get(), kDefaultFileMode,
                                                           std::nullopt, folder.get()));
}

}  // namespace StoreFiles
