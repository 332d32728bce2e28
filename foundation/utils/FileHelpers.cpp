#include "foundation/utils/FileHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/StringUtils.h"

namespace {

constexpr int kEmptyPathError = -80;

}  // namespace

void FileHelpers::createFolder(const std::string& path, mode_t mode, bool toConsoleUser) {
  if (mkdir(path.c_str(), mode) != 0) return;
  const KIVOUtils::ScopedFd folder(
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  (void)fchmod(folder.get(), mode);
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  if (toConsoleUser && KIVOUtils::ConsoleUser::Get(user, uid, gid))
    (void)!fchown(folder.get(), uid, gid);
}

bool FileHelpers::fileExists(const char* path) {
  struct stat info {};
  return path != nullptr && lstat(path, &info) == 0;
}

bool FileHelpers::deleteFile(const std::string& path, int& error) {
  if (path.empty()) {
    error = kEmptyPathError;
    return false;
  }
  if (!fileExists(path.c_str())) return true;
  if (std::remove(path.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool FileHelpers::createUUIDString(std::string& out) { return StringUtils::GUIDString(out); }
