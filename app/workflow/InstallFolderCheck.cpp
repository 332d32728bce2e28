/*
 * Decides whether a chosen folder can hold the installation. It first resolves the folder to a
 * real directory, then gathers facts about its volume from three places: the directory's own flags
 * and statvfs, the longest matching entry in /proc/self/mountinfo, and the platform facts for its
 * volume path. The checks run in a fixed order and the first to fail sets the number, so a folder
 * on a removable, case-sensitive volume outside home answers "3", not "5".
 */
#include "app/workflow/InstallFolderCheck.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "foundation/utils/FileQueries.h"
#include "foundation/utils/WellKnownFolders.h"
#include "platform/facts/PlatformFacts.h"

namespace {

struct Mount {
  std::string point;
  std::string type;
  std::string source;
  bool readOnly = false;
};

// "\040" and the like in mountinfo fields.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash starts a three-digit octal code, so "my\040disk" becomes "my disk".
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The mount whose point is the longest prefix of `path` (a real path).
bool MountOf(const std::string& path, Mount& found) {
  std::ifstream table("/proc/self/mountinfo");
  bool any = false;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    // A mountinfo line holds six fixed fields, then optional fields up to a lone "-", then the
    // file-system type and the source.
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    Mount mount;
    mount.point = Unescaped(point);
    fields >> mount.type >> mount.source;
    // Wrapping the options in commas matches "ro" only as a whole option, so "errors=remount-ro"
    // does not count as read-only.
    mount.readOnly = ("," + options + ",").find(",ro,") != std::string::npos;
    // The added "/" keeps "/mnt/a" from matching "/mnt/ab", while "/" contains every path.
    const bool inside = mount.point == "/" || path == mount.point ||
                        path.compare(0, mount.point.size() + 1, mount.point + "/") == 0;
    // Using >= lets a later entry of equal length win, so a mount stacked on the same point
    // replaces the one beneath it.
    if (inside && (!any || mount.point.size() >= found.point.size())) {
      found = mount;
      any = true;
    }
  }
  return any;
}

bool IsNetwork(const Mount& mount) {
  static const char* const kTypes[] = {"nfs",   "nfs4",  "cifs",       "smb3", "smbfs",
                                       "afpfs", "sshfs", "fuse.sshfs", "9p"};
  for (const char* type : kTypes)
    if (mount.type == type) return true;
  // A source such as "host:/export" counts as network whatever its type.
  return !mount.source.empty() && mount.source[0] != '/' &&
         mount.source.find(':') != std::string::npos;
}

bool Under(const std::string& path, const std::string& folder) {
  return !folder.empty() &&
         (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0);
}

bool Fail(std::string& errorNumber, const char* number) {
  errorNumber = number;
  return false;
}

}  // namespace

bool InstallFolderCheck::IsPackage(const std::string& path) {
  static const char* const kExtensions[] = {".app", ".bundle", ".framework", ".plugin", ".pkg"};
  // Trailing slashes are dropped, so "Tool.app/" matches. The name must be longer than the
  // extension, so a path that is just ".app" does not.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  for (const char* extension : kExtensions) {
    const std::string ending = extension;
    if (name.size() > ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  }
  return false;
}

bool InstallFolderCheck::IsInstallableFile(const std::string& path, std::string& errorNumber) {
  if (path.empty()) return Fail(errorNumber, "7");
  // Every later comparison uses this real path, with links resolved.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(errorNumber, "7");
  const std::string real = resolved;
  free(resolved);
  struct stat info {};
  if (stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Fail(errorNumber, "7");
  int flags = 0;
  const int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errorNumber, "7");
  // A failed ioctl counts as not immutable rather than as an error.
  const bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
  struct statvfs volumeInfo {};
  const bool volumeRead = fstatvfs(fd, &volumeInfo) == 0;
  close(fd);
  // The package test runs on the resolved path, so a link to a bundle is refused too.
  if (!volumeRead || IsPackage(real)) return Fail(errorNumber, "7");

  Mount mount;
  std::string volume;
  if (!MountOf(real, mount) || !KIVOUtils::FileQueries::GetVolumePath(real, volume))
    return Fail(errorNumber, "7");
  const platform::PlatformFacts::VolumeFacts facts = platform::PlatformFacts::Volume(volume);
  // Either the mount table or the facts can mark the volume as network.
  if (IsNetwork(mount) || facts.network) return Fail(errorNumber, "4");
  const bool readOnly = mount.readOnly || (volumeInfo.f_flag & ST_RDONLY) != 0;
  std::string home;
  const bool inHome = KIVOUtils::WellKnownFolders::GetDirectoryPath(
                          KIVOUtils::WellKnownFolders::USER_HOME_FOLDER, home) &&
                      Under(real, home);
  // Inside the home folder, a read-only volume skips "3" and is caught below as "6", while a
  // removable one passes.
  if ((facts.removable || readOnly) && !inHome) return Fail(errorNumber, "3");
  if (immutable || readOnly) return Fail(errorNumber, "6");
  if (facts.caseSensitive) return Fail(errorNumber, "5");
  // The volume-root test comes last, so the root of a case-sensitive volume answers "5".
  if (volume == real) return Fail(errorNumber, "1");
  return true;
}
