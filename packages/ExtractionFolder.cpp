/*
 * Makes folders, files and symbolic links inside one extraction root through descriptors opened
 * relative to it, so no path step is followed through a link. When the process runs as root over a
 * root folder owned by another user, open records that owner, and newly made folders and links are
 * handed to them. openFolder walks (and can make) the folder chain and caches the last folder
 * opened. createFile, commit and discard write a file there under an unnamed or staging name and
 * then put it in place; makeLink does the same for links. SplitName and TargetStaysInside refuse
 * names and link targets that would leave the root.
 */
#include "packages/ExtractionFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"
#include "packages/PackageLog.h"
#include "platform/posix/LinkContainment.h"
#include "platform/posix/RootMode.h"

namespace oravo::PackageDownloadManager {

namespace {

using platform::ScopedFd;

// O_NOFOLLOW together with O_DIRECTORY makes opening fail where a link stands in place of a
// folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0775;
// A folder that cannot be made is tried this often, this far apart.
constexpr int kMakeAttempts = 20;
constexpr std::chrono::milliseconds kRetryDelay(100);
// Staging names taken by someone else are skipped this often.
constexpr int kStagingAttempts = 100;

// Joins the first count parts with "/"; for example, {"a","b","c"} with 2 gives "a/b". Used for
// the cache key and for log text.
std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count && i < parts.size(); ++i) joined += (i == 0 ? "" : "/") + parts[i];
  return joined;
}

}  // namespace

bool ExtractionFolder::MakeFolder(int folderFd, const std::string& name, const std::string& shown,
                                  bool& made) {
  // made tells whether this call created the folder, so that only new folders are handed to the
  // owner.
  made = false;
  for (int attempt = 1; attempt <= kMakeAttempts; ++attempt) {
    if (mkdirat(folderFd, name.c_str(), platform::NarrowedForRoot(kFolderMode)) == 0) {
      made = true;
      return true;
    }
    struct stat info {};
    // An existing name counts only if it is a real folder: a link there fails with ELOOP, and
    // anything else (including a failed fstatat, which leaves info zeroed) fails with ENOTDIR.
    if (errno == EEXIST) {
      if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        return true;
      errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
      return false;
    }
    // Other errors are retried up to 20 times, 100 ms apart, with a trace line each time and a
    // warning on the last try; errno is restored for the caller.
    const int failure = errno;
    const std::string reason = StringUtils::GetLastErrorString(failure);
    if (attempt == kMakeAttempts) {
      PackageLog::Warn("UnzipHandler",
                       "Failed to create directory after %d retry attempts: %s with code %s",
                       kMakeAttempts, shown.c_str(), reason.c_str());
      errno = failure;
      return false;
    }
    PackageLog::Trace("Failed to create directory: %s with code %s", shown.c_str(), reason.c_str());
    std::this_thread::sleep_for(kRetryDelay);
  }
  return false;
}

bool ExtractionFolder::open(const std::string& path) {
  // Opening the same path again keeps the current descriptor and the cache.
  if (root_.valid() && path == path_) return true;
  close();
  root_ = KIVOUtils::FolderWalk::Open(path);
  if (!root_.valid()) return false;
  path_ = path;
  struct stat info {};
  // The owner is recorded only when running as root and the root folder is not owned by root;
  // otherwise owner_ stays empty and the give-away calls do nothing.
  if (geteuid() == 0 && fstat(root_.get(), &info) == 0 && info.st_uid != 0)
    owner_ = Owner{info.st_uid, info.st_gid};
  return true;
}

void ExtractionFolder::close() {
  cached_.reset();
  cachedKey_.clear();
  root_.reset();
  path_.clear();
  owner_.reset();
}

bool ExtractionFolder::SplitName(const std::string& name, std::vector<std::string>& parts,
                                 std::string& why) {
  parts.clear();
  std::string text = name;
  // Backslashes become separators, so "a\..\b" is refused the same way as "a/../b".
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty()) {
    why = "its name is empty";
    return false;
  }
  if (text[0] == '/') {
    why = "its name is absolute";
    return false;
  }
  for (std::string& part : platform::PathComponents(text)) {
    // Empty and "." parts are dropped, so "a//./b" gives {"a","b"}. Any ".." refuses the whole
    // name, even one that would stay inside.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      why = "its name climbs out with \"..\"";
      parts.clear();
      return false;
    }
    parts.push_back(std::move(part));
  }
  return true;
}

bool ExtractionFolder::TargetStaysInside(const std::vector<std::string>& linkParts,
                                         const std::string& target) {
  // The target resolves from the link's folder, so depth starts at the number of folders above the
  // link. Link "a/b/l" starts at 2: "../../x" goes 2→1→0 and stays inside, while "../../../x"
  // would go below 0 and is refused. Empty and absolute targets are always refused.
  if (linkParts.empty() || target.empty() || target[0] == '/') return false;
  size_t depth = linkParts.size() - 1;  // the link's own folder
  for (const std::string& part : platform::PathComponents(target)) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      ++depth;
    } else if (depth-- == 0) {
      return false;
    }
  }
  return true;
}

int ExtractionFolder::openFolder(const std::vector<std::string>& folders, bool make) {
  // Without an open root this fails with EBADF.
  if (!root_.valid()) {
    errno = EBADF;
    return -1;
  }
  // An empty list returns the root's own descriptor, which stays owned by this object.
  if (folders.empty()) return root_.get();
  const std::string key = Join(folders, folders.size());
  // Only one folder is cached; asking for a different path drops it and walks again from the root.
  if (cached_.valid() && key == cachedKey_) return cached_.get();
  cached_.reset();
  ScopedFd current;
  for (size_t i = 0; i < folders.size(); ++i) {
    const int at = i == 0 ? root_.get() : current.get();
    const char* name = folders[i].c_str();
    ScopedFd next(openat(at, name, kFolderFlags));
    // A step is made only when it is missing and make is set; a step that exists as a link or a
    // file fails openat and is not replaced.
    if (!next.valid() && errno == ENOENT && make) {
      bool made = false;
      if (!MakeFolder(at, folders[i], path_ + "/" + Join(folders, i + 1), made)) return -1;
      next.reset(openat(at, name, kFolderFlags));
      // Only a folder this call created is handed to the owner; one that appeared meanwhile is
      // left as found.
      if (next.valid() && made && !giveAway(next.get())) return -1;
    }
    if (!next.valid()) return -1;
    current = std::move(next);
  }
  // The returned descriptor stays owned by cached_ and is valid until openFolder is asked for
  // another path or close runs.
  cachedKey_ = key;
  cached_ = std::move(current);
  return cached_.get();
}

std::string ExtractionFolder::stagingName() {
  // Each name carries the process id and a per-object counter, so every call gives a new name
  // within this process.
  return ".orvzip-" + std::to_string(getpid()) + "-" + std::to_string(++stagingCount_);
}

ExtractionFolder::NewFile ExtractionFolder::createFile(int folderFd) {
  NewFile file;
  // An unnamed file is tried first. Staging names are used only where O_TMPFILE is unsupported
  // (EOPNOTSUPP or EISDIR); any other error returns the invalid file with errno set.
  file.fd.reset(openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR)) return file;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    file.stagingName = stagingName();
    file.fd.reset(openat(folderFd, file.stagingName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A taken name moves on to the next counter value; after 100 taken names this fails with
    // EEXIST.
    if (file.fd.valid() || errno != EEXIST) return file;
  }
  errno = EEXIST;
  return NewFile();
}

bool ExtractionFolder::rename(int folderFd, const std::string& staging, const std::string& leaf) {
  // rename replaces a file or link of that name and never follows it; over
  // a folder it fails (EISDIR).
  if (renameat(folderFd, staging.c_str(), folderFd, leaf.c_str()) == 0) return true;
  const int failure = errno;
  // On failure the staging name is removed so no stray file is left, and errno is restored.
  unlinkat(folderFd, staging.c_str(), 0);
  errno = failure;
  return false;
}

bool ExtractionFolder::commit(int folderFd, NewFile& file, const std::string& leaf) {
  if (!file.stagingName.empty()) return rename(folderFd, file.stagingName, leaf);
  // An unnamed file is linked in: by its descriptor where the process may
  // (root), else through its /proc entry. A name already there is replaced
  // through a staging name.
  const std::string self = KIVOUtils::FolderWalk::DescriptorPath(file.fd.get());
  // linkat by descriptor is tried first; only on ENOENT is the link retried through the
  // descriptor's path, following links.
  const auto link = [&](const std::string& name) {
    return linkat(file.fd.get(), "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0 ||
           (errno == ENOENT &&
            linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0);
  };
  if (link(leaf)) return true;
  // linkat never replaces a name, so an existing leaf is handled by linking under a fresh staging
  // name and renaming over it.
  if (errno != EEXIST) return false;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const std::string staging = stagingName();
    if (link(staging)) return rename(folderFd, staging, leaf);
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

void ExtractionFolder::discard(int folderFd, NewFile& file) {
  // errno is saved so the caller still sees the failure that led to the discard.
  const int failure = errno;
  if (!file.stagingName.empty()) unlinkat(folderFd, file.stagingName.c_str(), 0);
  file.fd.reset();
  errno = failure;
}

bool ExtractionFolder::makeLink(const std::vector<std::string>& parts, const std::string& target) {
  if (parts.empty()) {
    errno = EINVAL;
    return false;
  }
  // Links are made only in folders that already exist, because make is false here.
  const int folder = openFolder({parts.begin(), parts.end() - 1}, false);
  if (folder < 0) return false;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const std::string staging = stagingName();
    if (symlinkat(target.c_str(), folder, staging.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // The link is handed to the owner before it takes its final name; if that fails, the link is
    // removed.
    if (!giveAwayLink(folder, staging)) {
      const int failure = errno;
      unlinkat(folder, staging.c_str(), 0);
      errno = failure;
      return false;
    }
    // The link gets its final name only after its ownership is set.
    return rename(folder, staging, parts.back());
  }
  errno = EEXIST;
  return false;
}

bool ExtractionFolder::linkStaysInside(const std::vector<std::string>& parts) const {
  return platform::LinkStaysInside(root_.get(), parts);
}

// The name is removed only if it is still a link; a file or folder there stays, and a missing
// parent folder means nothing is done.
void ExtractionFolder::removeLink(const std::vector<std::string>& parts) {
  if (parts.empty()) return;
  const int folder = openFolder({parts.begin(), parts.end() - 1}, false);
  struct stat info {};
  if (folder >= 0 && fstatat(folder, parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    unlinkat(folder, parts.back().c_str(), 0);
}

bool ExtractionFolder::giveAway(int fd) const {
  // With no recorded owner this succeeds and changes nothing.
  return !owner_ || fchown(fd, owner_->uid, owner_->gid) == 0;
}

bool ExtractionFolder::giveAwayLink(int folderFd, const std::string& leaf) const {
  return !owner_ ||
         fchownat(folderFd, leaf.c_str(), owner_->uid, owner_->gid, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace oravo::PackageDownloadManager
