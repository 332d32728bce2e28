#include "prefs/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging/Logger.h"

namespace {

constexpr char kComponent[] = "OPM";
constexpr char kFilesComponent[] = "Native-Utils";
constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kFolderMode = 0775;

Logger* Log() { return Logger::getInstance(); }

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes one folder with kFolderMode (not narrowed by the umask); an existing
// folder is fine.
bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), kFolderMode) != 0) return errno == EEXIST && IsFolder(path);
  return chmod(path.c_str(), kFolderMode) == 0;
}

}  // namespace

int setFileAttributesToDefault(const std::string& path) {
  if (path.empty()) {
    Log()->logInfo(kComponent, "Invalid arguments to setFileAttributesToDefault");
    return -1;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    Log()->logInfo(kComponent, "File Path :%s does not exist", path.c_str());
    return 0;
  }
  // Opened without following a link, so that a link planted at the path
  // cannot redirect the change to another file.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool done = fd >= 0 && fchmod(fd, kDefaultFileMode) == 0;
  const int error = errno;
  if (fd >= 0) close(fd);
  if (done) return 0;
  Log()->logInfo(kComponent, "Failed to set default attributes for File :%s error:%d ",
                 path.c_str(), error);
  return -1;
}

namespace StoreFiles {

bool RegularFileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFileSpec(std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (parent == path) return false;
  path = parent;
  return true;
}

bool CreateDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!MakeFolder(path.substr(0, slash))) return false;
  }
  return MakeFolder(path);
}

bool DeleteFileIfExists(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return true;
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  Log()->logFatal(kFilesComponent, "Error in utilDeleteFileIfExitsAtPath %s. error %s",
                  path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace StoreFiles
