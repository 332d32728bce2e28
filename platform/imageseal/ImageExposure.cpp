#include "platform/imageseal/ImageExposure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/ForeignWriters.h"
#include "platform/posix/ScopedFd.h"

namespace platform {
namespace {

// Root's, and open to writing by nobody else (OpenToOthers: no group, not
// even root's, nor an ACL). A link's own mode means nothing: only its owner
// could have made it there.
bool RootsAlone(const struct stat& info) {
  if (info.st_uid != 0) return false;
  return S_ISLNK(info.st_mode) || !OpenToOthers(info);
}

// Folder `folder` (open) holds `name`, whose status is `entry`: whether
// someone but root could replace the entry there.
bool EntryReplaceable(const struct stat& folder, const struct stat& entry) {
  if (RootsAlone(folder)) return false;
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  return folder.st_uid != 0 || !sticky || entry.st_uid != 0;
}

// Whether anything below the open folder `folder` is exposed.
bool TreeExposed(int folder) {
  const int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* directory = listing < 0 ? nullptr : fdopendir(listing);
  if (directory == nullptr) {
    if (listing >= 0) close(listing);
    return true;
  }
  bool exposed = false;
  while (!exposed) {
    const dirent* found = readdir(directory);
    if (found == nullptr) break;
    if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
    struct stat info {};
    if (fstatat(folder, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !RootsAlone(info)) {
      exposed = true;
    } else if (S_ISDIR(info.st_mode)) {
      const ScopedFd below(
          openat(folder, found->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      exposed = !below.valid() || TreeExposed(below.get());
    }
  }
  closedir(directory);
  return exposed;
}

// Opens the folder `path` from "/" into `folder` unless the folder or its way
// is exposed (the answer then); never through a link.
bool WayExposed(const std::string& image, ScopedFd& folder) {
  if (image.empty() || image.front() != '/') return true;
  folder.reset(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat folderInfo {};
  if (!folder.valid() || fstat(folder.get(), &folderInfo) != 0 || !RootsAlone(folderInfo))
    return true;
  size_t start = 1;
  while (start < image.size()) {
    const size_t slash = image.find('/', start);
    const std::string name = image.substr(start, slash - start);
    start = slash == std::string::npos ? image.size() : slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return true;
    struct stat info {};
    if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || EntryReplaceable(folderInfo, info))
      return true;
    folder.reset(
        openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || fstat(folder.get(), &folderInfo) != 0) return true;
  }
  return !RootsAlone(folderInfo);
}

}  // namespace

bool ImageExposure::Exposed(const std::string& image) {
  ScopedFd folder;
  return WayExposed(image, folder) || TreeExposed(folder.get());
}

bool ImageExposure::FolderExposed(const std::string& folder) {
  ScopedFd opened;
  return WayExposed(folder, opened);
}

}  // namespace platform
