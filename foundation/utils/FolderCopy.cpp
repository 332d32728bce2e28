#include "foundation/utils/FolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/StagingName.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBlockSize = 64 * 1024;
// Every item a copy writes under a temporary name, named by StagingName so
// that a later copy into the same folder removes what a killed one left.
constexpr char kTemporaryPrefix[] = ".qv-copy-";

// What a merging copy newly put in place, so that a failed copy can take it
// back. Null while copying a tree that is new as a whole.
using MadeItems = std::vector<std::string>;

std::string Failure(const char* verb, const std::string& path, int code) {
  return std::string("Failed to ") + verb + " " + path + ": " + std::strerror(code);
}

class ScopedDir {
 public:
  explicit ScopedDir(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~ScopedDir() {
    if (dir_ != nullptr) closedir(dir_);
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Renames `temporary` over `destination`; on failure removes `temporary`.
bool MoveIntoPlace(const std::string& temporary, const std::string& destination,
                   std::string& error) {
  if (rename(temporary.c_str(), destination.c_str()) == 0) return true;
  error = Failure("replace", destination, errno);
  unlink(temporary.c_str());
  return false;
}

bool CopyFile(const std::string& source, const std::string& destination, const struct stat& info,
              std::string& error) {
  // Non-blocking, so a pipe put in the file's place is refused, not waited on.
  ScopedFd from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (from.get() < 0) {
    error = Failure("open", source, errno);
    return false;
  }
  struct stat opened {};
  if (fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    error = "Failed to copy " + source + ": not a file, folder or link";
    return false;
  }
  const std::string temporary = StagingName::Beside(destination, kTemporaryPrefix);
  ScopedFd to(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) {
    error = Failure("create", temporary, errno);
    return false;
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  bool ok = CopyAllBytes(from.get(), to.get(), kCopyBlockSize) &&
            fchmod(to.get(), info.st_mode & 07777) == 0 && futimens(to.get(), times) == 0;
  int code = errno;
  if (ok && !to.Close()) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    error = Failure("write", destination, code);
    unlink(temporary.c_str());
    return false;
  }
  return MoveIntoPlace(temporary, destination, error);
}

bool CopyLink(const std::string& source, const std::string& destination, const struct stat& info,
              std::string& error) {
  std::error_code code;
  const fs::path target = fs::read_symlink(source, code);
  if (code) {
    error = Failure("read the link", source, code.value());
    return false;
  }
  const std::string temporary = StagingName::Beside(destination, kTemporaryPrefix);
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    error = Failure("create the link", temporary, errno);
    return false;
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);  // times are a courtesy
  return MoveIntoPlace(temporary, destination, error);
}

bool CopyEntry(const std::string& source, const std::string& destination, MadeItems* made,
               std::string& error);

// Removes an item a failed copy made, never following links, whatever modes
// its folders were given.
void RemoveMade(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);  // a read-only folder would keep its content
  std::vector<std::string> names;
  {
    ScopedDir dir(path);
    while (dir.get() != nullptr) {
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const std::string& name : names) RemoveMade(path + "/" + name);
  rmdir(path.c_str());
}

// A folder that exists is merged into; a link or file in the way is not
// replaced by one.
bool MakeFolder(const std::string& destination, std::string& error) {
  struct stat existing {};
  if (lstat(destination.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return true;
    error = Failure("make the folder", destination, EEXIST);
    return false;
  }
  // Owner-only while it fills; its own mode comes last.
  if (mkdir(destination.c_str(), 0700) == 0) return true;
  error = Failure("make the folder", destination, errno);
  return false;
}

// What killed copies left in `folder` goes before this one writes there.
void RemoveStaleCopiesIn(const std::string& folder) {
  (void)StagingName::RemoveStale(folder.empty() ? "." : folder, kTemporaryPrefix);
}

bool CopyFolder(const std::string& source, const std::string& destination, const struct stat& info,
                MadeItems* made, std::string& error) {
  if (!MakeFolder(destination, error)) return false;
  // A merge writes into a folder that was there before.
  if (made != nullptr) RemoveStaleCopiesIn(destination);
  ScopedDir dir(source);
  if (dir.get() == nullptr) {
    error = Failure("open the folder", source, errno);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      error = Failure("read the folder", source, errno);
      return false;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!CopyEntry(source + "/" + name, destination + "/" + name, made, error)) return false;
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (chmod(destination.c_str(), info.st_mode & 07777) != 0) {
    error = Failure("set the mode of", destination, errno);
    return false;
  }
  utimensat(AT_FDCWD, destination.c_str(), times, 0);  // times are a courtesy
  return true;
}

bool CopyKnownEntry(const std::string& source, const std::string& destination,
                    const struct stat& info, MadeItems* made, std::string& error) {
  if (S_ISDIR(info.st_mode)) return CopyFolder(source, destination, info, made, error);
  if (S_ISREG(info.st_mode)) return CopyFile(source, destination, info, error);
  if (S_ISLNK(info.st_mode)) return CopyLink(source, destination, info, error);
  error = "Failed to copy " + source + ": not a file, folder or link";
  return false;
}

// Copies to `destination`, where nothing is yet, so that the copy appears
// whole or not at all: a folder is filled under a temporary name beside it
// and renamed into place (files and links already are). Recorded in `made`
// when given.
bool CopyNew(const std::string& source, const std::string& destination, const struct stat& info,
             MadeItems* made, std::string& error) {
  if (!S_ISDIR(info.st_mode)) {
    if (!CopyKnownEntry(source, destination, info, nullptr, error)) return false;
  } else {
    const std::string temporary = StagingName::Beside(destination, kTemporaryPrefix);
    bool ok = CopyFolder(source, temporary, info, nullptr, error);
    if (ok && renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(),
                        RENAME_NOREPLACE) != 0) {
      error = Failure("move into place", destination, errno);
      ok = false;
    }
    if (!ok) {
      RemoveMade(temporary);
      return false;
    }
  }
  if (made != nullptr) made->push_back(destination);
  return true;
}

bool CopyEntry(const std::string& source, const std::string& destination, MadeItems* made,
               std::string& error) {
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0) {
    error = Failure("read", source, errno);
    return false;
  }
  struct stat existing {};
  if (made != nullptr && lstat(destination.c_str(), &existing) != 0 && errno == ENOENT)
    return CopyNew(source, destination, info, made, error);
  return CopyKnownEntry(source, destination, info, made, error);
}

// `folder` and those of its ancestors that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(fs::path folder) {
  std::vector<std::string> missing;
  struct stat info {};
  for (; !folder.empty(); folder = folder.parent_path()) {
    if (lstat(folder.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(folder.string());
  }
  return missing;
}

// With links and ".." resolved; "" when that fails.
std::string Resolved(const std::string& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  if (code) return "";
  std::string resolved = fs::weakly_canonical(absolute, code).string();
  if (code) return "";
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

// A folder copied into itself would never end.
bool CheckNotInside(const std::string& source, const std::string& destination, std::string& error) {
  const std::string from = Resolved(source);
  const std::string to = Resolved(destination);
  if (from.empty() || to.empty()) {
    error = "Failed to resolve " + source + " or " + destination;
    return false;
  }
  const std::string prefix = from == "/" ? from : from + "/";
  if (to == from || to.compare(0, prefix.size(), prefix) == 0) {
    error = "Failed to copy " + source + " into itself at " + destination;
    return false;
  }
  return true;
}

}  // namespace

bool FolderCopy::CopyItem(const std::string& source, const std::string& destination,
                          std::string& error) {
  if (source.empty() || destination.empty()) {
    error = "Failed to copy: empty path";
    return false;
  }
  struct stat existing {};
  if (lstat(destination.c_str(), &existing) == 0) {
    error = Failure("copy to", destination, EEXIST);
    return false;
  }
  struct stat info {};
  if (lstat(source.c_str(), &info) != 0) {
    error = Failure("read", source, errno);
    return false;
  }
  // Only a folder can be copied into itself; resolving paths costs a lookup
  // per component, which a copy of many single files should not pay.
  if (S_ISDIR(info.st_mode) && !CheckNotInside(source, destination, error)) return false;
  RemoveStaleCopiesIn(fs::path(destination).parent_path().string());
  return CopyNew(source, destination, info, nullptr, error);
}

bool FolderCopy::CopyTree(const std::string& source, const std::string& destination,
                          std::string& error) {
  if (source.empty() || destination.empty()) {
    error = "Failed to copy: empty path";
    return false;
  }
  if (!CheckNotInside(source, destination, error)) return false;
  const fs::path parent = fs::path(destination).parent_path();
  const std::vector<std::string> madeParents = MissingFolders(parent);
  std::error_code code;
  if (!parent.empty()) fs::create_directories(parent, code);
  MadeItems made;
  bool ok = !code;
  if (!ok) error = Failure("make the folder", parent.string(), code.value());
  if (ok) RemoveStaleCopiesIn(parent.string());
  ok = ok && CopyEntry(source, destination, &made, error);
  if (ok) return true;
  // What was there before stays, files replaced in it included; what this
  // copy added goes, then the parents it made, if left empty.
  for (auto item = made.rbegin(); item != made.rend(); ++item) RemoveMade(*item);
  for (const std::string& folder : madeParents) rmdir(folder.c_str());
  return false;
}

}  // namespace KIVOUtils
