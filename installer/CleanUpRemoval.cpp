#include "installer/CleanUpRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "platform/posix/ProcessWait.h"
#include "platform/posix/ScopedFd.h"

namespace {

using Result = CleanUpRemoval::Result;
using platform::ScopedFd;

constexpr off_t kTrailerSize = 512;
constexpr char kTrailerSignature[] = {'k', 'o', 'l', 'y'};
// Far below any folder a clean-up deletes; deeper ones stay.
constexpr int kMostFolderDepth = 64;
constexpr int kGroupListAttempts = 4;
// How a child that deleted with a user's rights reports.
constexpr int kChildRemoved = 0;
constexpr int kChildNotAnImage = 1;

// A regular file, not reached through a link in its last part, ending in a
// disk image's trailer; read with this process's rights.
bool IsDiskImage(const std::string& path) {
  const ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  char signature[sizeof kTrailerSignature];
  return fd.valid() && fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size >= kTrailerSize &&
         pread(fd.get(), signature, sizeof signature, info.st_size - kTrailerSize) ==
             static_cast<ssize_t>(sizeof signature) &&
         std::memcmp(signature, kTrailerSignature, sizeof signature) == 0;
}

// With this process's rights. unlink never follows a link in the last part;
// the folders on the way are whatever these rights reach.
Result RemoveImageHere(const std::string& path) {
  if (!IsDiskImage(path)) return Result::kNotAnImage;
  return unlink(path.c_str()) == 0 ? Result::kRemoved : Result::kFailed;
}

struct Requester {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user who asked for this run, with all the groups that user is in.
bool FindRequester(Requester& requester) {
  std::string name;
  if (!KIVOUtils::ConsoleUser::Get(name, requester.uid, requester.gid)) return false;
  int count = 64;
  for (int attempt = 0; attempt < kGroupListAttempts; ++attempt) {
    requester.groups.resize(static_cast<size_t>(count));
    int found = count;
    if (getgrouplist(name.c_str(), requester.gid, requester.groups.data(), &found) >= 0) {
      requester.groups.resize(static_cast<size_t>(found));
      return true;
    }
    count = found > count ? found : count * 2;
  }
  return false;
}

// In a child that has only `requester`'s ids and groups. Forked, so only
// system calls run in it.
Result RemoveImageAs(const Requester& requester, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const bool dropped = setgroups(requester.groups.size(), requester.groups.data()) == 0 &&
                         setresgid(requester.gid, requester.gid, requester.gid) == 0 &&
                         setresuid(requester.uid, requester.uid, requester.uid) == 0 &&
                         geteuid() != 0;
    if (!dropped) _exit(2);
    const Result result = RemoveImageHere(path);
    _exit(result == Result::kRemoved      ? kChildRemoved
          : result == Result::kNotAnImage ? kChildNotAnImage
                                          : 2);
  }
  int status = -1;
  if (child < 0 || !platform::WaitForProcess(child, status)) return Result::kFailed;
  if (status == kChildRemoved) return Result::kRemoved;
  return status == kChildNotAnImage ? Result::kNotAnImage : Result::kFailed;
}

bool RemoveEntries(int folder, bool asRoot, int depth);

// Removes the folder `name` in `parent` with its entries: entered only
// without following a link and, as root, only when root owns it.
bool RemoveFolderAt(int parent, const char* name, bool asRoot, int depth) {
  const ScopedFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder.valid() || fstat(folder.get(), &info) != 0 || (asRoot && info.st_uid != 0))
    return false;
  // A folder the copy made read-only would keep its entries.
  if (!asRoot) (void)fchmod(folder.get(), S_IRWXU);
  return RemoveEntries(folder.get(), asRoot, depth + 1) &&
         unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Removes `name` in `parent`: a file or link at once, a folder with its entries.
bool RemoveEntry(int parent, const char* name, bool asRoot, int depth) {
  if (unlinkat(parent, name, 0) == 0) return true;
  return errno == EISDIR && RemoveFolderAt(parent, name, asRoot, depth);
}

bool RemoveEntries(int folder, bool asRoot, int depth) {
  if (depth > kMostFolderDepth) return false;
  const int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  // Listed first: removing while reading may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(entries);
  bool removed = true;
  for (const std::string& name : names)
    removed = RemoveEntry(folder, name.c_str(), asRoot, depth) && removed;
  return removed;
}

}  // namespace

CleanUpRemoval::Result CleanUpRemoval::RemoveDiskImage(const std::string& path) {
  if (geteuid() != 0) return RemoveImageHere(path);
  Requester requester;
  if (!FindRequester(requester)) return Result::kFailed;
  return requester.uid == 0 ? RemoveImageHere(path) : RemoveImageAs(requester, path);
}

bool CleanUpRemoval::RemoveFolder(const std::string& folder) {
  const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  const std::string name = path.filename().string();
  const std::string parentPath = path.parent_path().string();
  if (name.empty() || name == "." || name == "..") return false;
  const ScopedFd parent(
      open(parentPath.empty() ? "." : parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return parent.valid() && RemoveFolderAt(parent.get(), name.c_str(), geteuid() == 0, 0);
}
