#include "prefs/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/logging/Logger.h"

namespace {

constexpr char kComponent[] = "OPM";
constexpr mode_t kDefaultFileMode = 0644;

Logger* Log() { return Logger::getInstance(); }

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

}  // namespace StoreFiles
