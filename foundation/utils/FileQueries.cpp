/*
 * Answers questions about paths on disk through stat calls and std::filesystem: existence, size,
 * links in a path or its parents, the nearest existing ancestor, the holding volume and files with
 * an extension. Volume lookup climbs to an existing ancestor and resolves its links. It then takes
 * the longest mount point in /proc/self/mountinfo, unless a deeper folder under the mapped
 * /Volumes holds the path. Case sensitivity and volume-root checks build on that lookup.
 */
#include "foundation/utils/FileQueries.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/utils/FilePaths.h"
#include "foundation/utils/RootPath.h"
#include "platform/facts/PlatformFacts.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

std::string DirName(const std::string& path) {
  std::string parent = path;
  // Falls back to "." only for an empty path, the one case GetParentDirectory refuses.
  return FilePaths::GetParentDirectory(parent) ? parent : ".";
}

// The symbolic links of `path` resolved; "" when that fails.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

// Matches whole components only: "/ab" is not below "/a", but "/a" and "/a/b" are. The root needs
// its own test because the character after "/" is never a slash.
bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// A mount point field of /proc/self/mountinfo: space, tab, newline and
// backslash are written as a backslash and three octal digits.
std::string Unescape(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // The check i + 3 < size keeps all three digits in range. A backslash without them is copied
    // as it is.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      // For example, "\040" gives 0*64 + 4*8 + 0 = 32, a space.
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    text += field[i];
  }
  return text;
}

// The longest mount point that holds the resolved path `real`; "" when the
// mount table cannot be read.
std::string LongestMountPoint(const std::string& real) {
  std::ifstream table("/proc/self/mountinfo");
  std::string best;
  std::string line;
  while (std::getline(table, line)) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    size_t start = 0;
    // Skips past four spaces so that start lands on the fifth field. A shorter line ends at npos
    // and is skipped.
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = line.find(' ', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const std::string mountPoint = Unescape(line.substr(start, line.find(' ', start) - start));
    // A longer match replaces the best so far, so with "/" and "/home" listed, "/home/x" gets
    // "/home".
    if (IsAtOrBelow(real, mountPoint) && mountPoint.size() > best.size()) best = mountPoint;
  }
  return best;
}

// An image attached at "<root>/Volumes/<name>" is a volume of its own; that
// folder (as the root names it) when `real` lies in one, else "".
std::string AttachedVolume(const std::string& real) {
  const std::string volumes = RealPath(RootPath::Map("/Volumes"));
  if (volumes.empty() || real.size() <= volumes.size() + 1 || !IsAtOrBelow(real, volumes))
    return "";
  // With volumes "/Volumes" and real "/Volumes/Disk/a", name is "Disk". With no slash after the
  // name, npos makes substr take the rest.
  const size_t nameEnd = real.find('/', volumes.size() + 1);
  const std::string name = real.substr(volumes.size() + 1, nameEnd - volumes.size() - 1);
  return RootPath::Map("/Volumes/" + name);
}

}  // namespace

bool FileQueries::PathExists(const std::string& path, void* /*logger*/) {
  // Anything, a dangling symbolic link included.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool FileQueries::PathExists(const std::string& path, bool& isDirectory, void* logger) {
  struct stat info {};
  // A link to a folder counts as a folder.
  isDirectory = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // Existence uses lstat, so a dangling link exists while isDirectory stays false.
  return PathExists(path, logger);
}

bool FileQueries::GetFileSize(const std::string& path, unsigned long long& size) {
  // Zeroed first so that a failed lookup leaves 0. For a link, the size is that of the link
  // itself.
  size = 0;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  size = static_cast<unsigned long long>(info.st_size);
  return true;
}

bool FileQueries::isDriveCaseSensitive(const std::string& path, bool& caseSensitive) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  std::string volume;
  struct stat info {};
  // An empty path, a failed absolute conversion or a missing target returns false and leaves
  // caseSensitive unset.
  if (path.empty() || error || stat(absolute.c_str(), &info) != 0 ||
      !GetVolumePath(absolute.string(), volume))
    return false;
  caseSensitive = platform::PlatformFacts::Volume(volume).caseSensitive;
  return true;
}

int FileQueries::CheckFileType(const std::string& path, bool checkParents) {
  struct stat info {};
  // Returns 1 when the path itself is a link and 2 when an ancestor is. It returns 0 otherwise, or
  // when checkParents is false.
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return 1;
  if (!checkParents) return 0;
  std::string current = path;
  // DirName reaches a fixed point at "/" or ".", which ends the climb.
  for (std::string parent = DirName(current); parent != current; parent = DirName(current)) {
    if (lstat(parent.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return 2;
    current = parent;
  }
  return 0;
}

std::string FileQueries::GetExistentParentDirectory(std::string path) {
  // An empty path stands for the current folder, as dirname reads it.
  if (path.empty()) path = ".";
  while (!PathExists(path)) {
    const std::string parent = DirName(path);
    if (parent == path) break;
    path = parent;
  }
  return path;
}

bool FileQueries::GetVolumePath(const std::string& path, std::string& volume) {
  if (path.empty() || path[0] != '/') return false;
  std::string current = path;
  struct stat info {};
  // Only a missing or too-long component moves the search to the parent. Any other stat error,
  // such as denied access, fails the lookup.
  while (stat(current.c_str(), &info) != 0) {
    const int error = errno;
    const std::string parent = DirName(current);
    if ((error != ENOENT && error != ENAMETOOLONG) || parent == current) return false;
    current = parent;
  }
  const std::string real = RealPath(current);
  if (real.empty()) return false;
  const std::string mountPoint = LongestMountPoint(real);
  const std::string attached = AttachedVolume(real);
  // The deeper of the two holds the path.
  if (!attached.empty() && RealPath(attached).size() > mountPoint.size()) {
    volume = attached;
    return true;
  }
  if (mountPoint.empty()) return false;
  volume = mountPoint;
  return true;
}

bool FileQueries::IsVolumeRoot(const std::string& path, void* /*logger*/) {
  std::string volume;
  // Needs an exact text match, so "/mnt/" does not equal a mount point "/mnt".
  return GetVolumePath(path, volume) && volume == path;
}

bool FileQueries::GetFilePathsWithExtensionAtPath(const std::string& folder,
                                                  const std::string& extension,
                                                  std::vector<std::string>& paths, bool recursive,
                                                  void* logger) {
  // Adds a leading dot when it is missing, so "txt" and ".txt" both match "a.txt".
  const std::string suffix =
      (!extension.empty() && extension[0] == '.') ? extension : "." + extension;
  std::error_code error;
  // If opening or stepping sets error, the loop stops and the function still returns true, with
  // whatever paths were gathered so far.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Links are entries of their own, never followed.
    std::error_code typeError;
    const bool isFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
    // Non-recursive mode neither descends into folders nor lists them. In recursive mode, a folder
    // whose name ends with the suffix is listed like a file.
    if (!recursive && isFolder) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = it->path().lexically_relative(folder).string();
    // The relative path must be longer than the suffix, so a file named just ".txt" at the top is
    // not listed.
    if (relative.size() > suffix.size() &&
        relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) == 0) {
      std::string joined = folder;
      if (FilePaths::AppendPath(joined, relative, logger)) paths.push_back(joined);
    }
  }
  return true;
}

}  // namespace KIVOUtils
