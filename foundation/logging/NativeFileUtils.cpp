/*
 * Wraps the shared path, volume and process helpers as C-style functions that report success as a
 * bool. Folder making and file removal go through FolderWalk descriptors so that a link swapped in
 * along the path is not followed, and paths to fixed system locations are passed through
 * RootPath::Map first. When both owner and group are given, the folder made or found is then set
 * by descriptor. The user-folder functions make the folder they name, and utilGetUserFolderPath
 * runs the same lookup while switched to the console user.
 */
#include "foundation/logging/NativeFileUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/logging/LogSupport.h"
#include "foundation/logging/Logger.h"
#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/SwitchToLoginUser.h"
#include "platform/posix/RootMode.h"

namespace {

const char kComponent[] = "Native-Utils";
// Sentinel for an owner or group that was not given; the header's -1 becomes this value once
// converted to unsigned.
constexpr unsigned int kNotGiven = static_cast<unsigned int>(-1);

// The effective user's name, else its id in decimal.
std::string EffectiveUserName() {
  // sysconf may return -1 when it has no suggested size, so a fixed 16384-byte buffer is used
  // then.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, no entry or an empty name all fall back to the numeric id, so the result is
  // never empty.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(geteuid());
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts as a folder here.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool utilRemoveFileSpec(std::string& path) { return kivo::removeLastPathComponent(path); }

bool utilFileExitsAtPath(const std::string& path) { return kivo::fileExistsAtPath(path); }

bool util_getVolumePath(const std::string& path, std::string& volume) {
  if (KIVOUtils::FileUtils::GetVolumePath(path, volume)) return true;
  Logger::getInstance()->logError(kComponent, "Error in getting ... util_getVolumePath");
  return false;
}

bool utilCreateDirectoryPath(std::string& path, bool /*unused*/) {
  return utilCreateDirectoryPathWithAttributes(path.c_str(), kNotGiven, kNotGiven,
                                               platform::NarrowedForRoot(0775));
}

bool utilCreateDirectoryPathWithAttributes(const char* path, unsigned int owner, unsigned int group,
                                           unsigned short mode) {
  if (path == nullptr) return false;
  // Owner and group are applied only when both are given; one of them alone is treated as neither.
  const bool given = owner != kNotGiven && group != kNotGiven;
  std::optional<KIVOUtils::FolderWalk::Owner> to;
  if (given) to = KIVOUtils::FolderWalk::Owner{owner, group};
  const platform::ScopedFd folder = KIVOUtils::FolderWalk::Make(path, mode, to);
  if (!folder.valid()) return false;
  // An existing target is set too, through its descriptor.
  return !given || (fchown(folder.get(), owner, group) == 0 && fchmod(folder.get(), mode) == 0);
}

bool utilDeleteFileIfExitsAtPath(const std::string& path, bool /*unused*/) {
  // Looked at and removed through the folder's descriptor: a folder swapped
  // for a link meanwhile cannot turn this into the removal of another file.
  std::string folderPath, name;
  // EINVAL is what gets logged when the path cannot be split into folder and name.
  int error = EINVAL;
  if (KIVOUtils::FolderWalk::Split(path, folderPath, name)) {
    const platform::ScopedFd folder = KIVOUtils::FolderWalk::Open(folderPath);
    struct stat info {};
    if (!folder.valid()) {
      // Any open failure other than ELOOP, such as a missing folder, means no file can be there
      // and counts as success.
      error = errno;
      // Only a link on the way hides what may be there; otherwise no file is.
      if (error != ELOOP) return true;
    } else if (fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
               S_ISDIR(info.st_mode) || unlinkat(folder.get(), name.c_str(), 0) == 0) {
      return true;
    } else {
      error = errno;
    }
  }
  Logger::getInstance()->logFatal(kComponent, "Error in utilDeleteFileIfExitsAtPath %s. error %s",
                                  path.c_str(), std::strerror(error));
  return false;
}

bool utilCopySrcFolderToDstFolder(const std::string& source, const std::string& destination,
                                  bool /*unused1*/, bool /*unused2*/) {
  const std::string tool = KIVOUtils::RootPath::Map("/usr/bin/ditto");
  int status = -1;
  // The checks run in order, so the tool is never started when it is missing or not executable, or
  // when the source is not a folder. Both a failed launch and a non-zero exit give false.
  return access(tool.c_str(), X_OK) == 0 && IsFolder(source) &&
         KIVOUtils::ChildProcess::Run(tool, {"--noqtn", source, destination}, status) &&
         status == 0;
}

bool util_getUserFolderPath(std::string& path) {
  path = KIVOUtils::RootPath::Map("/Users/" + EffectiveUserName());
  std::error_code ignored;  // the answer names the folder even when it cannot be made
  std::filesystem::create_directories(path, ignored);
  return true;
}

bool utilGetUserFolderPath(std::string& path) {
  // The switch lasts until this object is destroyed, which covers the whole lookup in
  // util_getUserFolderPath.
  KIVOUtils::SwitchToLoginUser asConsoleUser;
  return util_getUserFolderPath(path);
}

bool utilGetUserAppDataFolder(std::string& path) {
  std::string home;
  util_getUserFolderPath(home);
  const std::string folder = home + "/Library/Application Support";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The folder check also catches the case where no error code was set but a non-folder stands at
  // the path. ENOTDIR is logged then.
  if (error || !IsFolder(folder)) {
    Logger::getInstance()->logWarn(
        kComponent, "Failed in finding location information  in utilGetUserAppDataFolder error:%d",
        error ? error.value() : ENOTDIR);
    return false;
  }
  // `path` is written only on success; on failure it keeps its earlier value.
  path = folder;
  return true;
}

bool utilGetOCFPath(std::string& path) {
  std::string support;
  if (KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::LOCAL_APP_SUPPORT_FOLDER,
                                             support))
    path = support + "/Oravo";
  // When the support folder cannot be found, `path` is left unchanged yet true is still returned.
  return true;
}
