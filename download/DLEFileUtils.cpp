/*
 * Implements the engine's file helpers on FolderWalk. Each one splits the path, opens the parent
 * folder as a descriptor, and acts on the last name relative to that descriptor. Descriptors are
 * held in ScopedFd, so every early return closes them. Most failures hand back errno in `code`.
 * truncateFile instead maps its failure through failureCode, which uses checkDiskSpace when the
 * errno alone does not show a full volume. The room check joins the user's quota from quotactl_fd
 * with the free blocks from statvfs and leaves the decision to roomFor.
 */
#include "download/DLEFileUtils.h"

#include <fcntl.h>
#include <linux/quota.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "download/DleErrorHandler.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/utils/FolderWalk.h"
#include "platform/posix/ScopedFd.h"

namespace {

using KIVOUtils::FolderWalk;
using platform::ScopedFd;

constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr int64_t kNoPathCode = -80;
constexpr int64_t kNoRoomCode = 10020;

// Casts for the %llu log format, since uint64_t need not be unsigned long long.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// The folder of `path`, opened, and the last component in `name`; invalid
// (errno set) when the path has no last component or the folder cannot be
// reached.
ScopedFd OpenFolderOf(const std::string& path, std::string& name) {
  std::string folder;
  if (!FolderWalk::Split(path, folder, name)) {
    // errno is set by hand so that a caller reading errno after a failed split sees EINVAL, not a
    // value left over from an earlier call.
    errno = EINVAL;
    return ScopedFd();
  }
  return FolderWalk::Open(folder);
}

// The folder that holds `path`, or `path` itself when it is a folder: where
// the free space of an operation on `path` is measured.
std::string VolumePath(const std::string& path) {
  struct stat info {};
  // Any existing path is used as it is, file or folder, because open and statvfs both accept it.
  // Only a missing path falls back to its folder.
  if (stat(path.c_str(), &info) == 0) return path;
  std::string folder, name;
  // A path with no folder part is measured on the working directory.
  return FolderWalk::Split(path, folder, name) ? folder : ".";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    // An interrupted write retries the same chunk. A zero-byte write counts as failure so the loop
    // cannot spin forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool DLEFileUtils::createLocalFile(const std::string& path, int64_t& code) {
  std::string name;
  ScopedFd folder = OpenFolderOf(path, name);
  ScopedFd file;
  if (folder.valid())
    file = FolderWalk::OpenFile(folder.get(), name, O_RDWR | O_CREAT | O_TRUNC, kFileMode);
  if (file.valid()) return true;
  // errno comes from whichever step failed: the split (EINVAL), the folder open, or the file open.
  code = errno;
  GDELogger::get().trace("Error creating local file. Error code: %d - message: %s", errno,
                         std::strerror(errno));
  return false;
}

bool DLEFileUtils::truncateFile(const std::string& path, int64_t& code, uint64_t size) {
  std::string name;
  ScopedFd folder = OpenFolderOf(path, name);
  ScopedFd file;
  if (folder.valid()) file = FolderWalk::OpenFile(folder.get(), name, O_WRONLY, 0);
  // Close is checked too, since a deferred write error may surface only when the descriptor
  // closes.
  if (file.valid() && ftruncate(file.get(), static_cast<off_t>(size)) == 0 && file.Close())
    return true;
  // errno is saved first because reset and logging may overwrite it.
  const int error = errno;
  // The descriptor is closed before deleteFile removes the name.
  file.reset();
  // ENOSPC or EDQUOT gives 10020 at once. Anything else goes to checkDiskSpace, and a missing file
  // comes back as 10030 in the tests.
  code = failureCode(error, path, size);
  GDELogger::get().trace("Failed to set the length of %s to %llu: %s", path.c_str(), ull(size),
                         std::strerror(error));
  int64_t ignored = 0;
  (void)deleteFile(path, ignored);
  return false;
}

bool DLEFileUtils::deleteFile(const std::string& path, int64_t& code) {
  kivo::Logger& log = GDELogger::get();
  if (path.empty()) {
    log.trace("%s", "deleteFile : invalid filePath to delete");
    code = kNoPathCode;
    return false;
  }
  log.trace("deleteFile : going to delete filePath - %s", path.c_str());
  std::string name;
  ScopedFd folder = OpenFolderOf(path, name);
  // A missing folder means the file cannot be there either, so "no/such/folder/file" counts as
  // deleted.
  if (!folder.valid() && errno == ENOENT) {
    log.trace("%s", "File does not exist!");
    return true;
  }
  // unlinkat with no flags does not remove folders, so a folder at `path` fails here.
  if (folder.valid() && unlinkat(folder.get(), name.c_str(), 0) == 0) return true;
  // Reached after a failed unlinkat, or after a folder open that failed with something other than
  // ENOENT. A name that disappears between the two calls still counts as deleted.
  if (errno == ENOENT) {
    log.trace("%s", "File does not exist!");
    return true;
  }
  code = errno;
  log.trace("Failed to delete %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

bool DLEFileUtils::renameFile(const std::string& destination, const std::string& source,
                              int64_t& code) {
  if (destination.empty() || source.empty()) {
    GDELogger::get().trace("%s", "invalid params for renameFile");
    // Empty arguments leave `code` untouched.
    return false;
  }
  std::string sourceName, destinationName;
  ScopedFd sourceFolder = OpenFolderOf(source, sourceName);
  ScopedFd destinationFolder;
  // The destination folder is opened only after the source folder, so errno reflects the first
  // step that failed.
  if (sourceFolder.valid()) destinationFolder = OpenFolderOf(destination, destinationName);
  // RENAME_NOREPLACE has the kernel itself refuse an existing destination, with no gap between a
  // check and the move.
  if (destinationFolder.valid() &&
      renameat2(sourceFolder.get(), sourceName.c_str(), destinationFolder.get(),
                destinationName.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  code = errno;
  GDELogger::get().trace(
      "Failed to rename the file from %s to %s. Error is %d and error domain is %s", source.c_str(),
      destination.c_str(), errno, "POSIX");
  return false;
}

bool DLEFileUtils::fileExistsAtPath(const std::string& path) {
  std::string name;
  ScopedFd folder = OpenFolderOf(path, name);
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW inspects a link itself, so a link counts as a file even when it points to
  // a folder or to nothing.
  if (folder.valid() && fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(info.st_mode))
    return true;
  GDELogger::get().trace("File does not exist at %s", path.c_str());
  return false;
}

bool DLEFileUtils::directoryExists(const std::string& path) {
  if (FolderWalk::Open(path).valid()) return true;
  GDELogger::get().trace("Unable to detect directory existence for %s", path.c_str());
  return false;
}

bool DLEFileUtils::createDirectory(const std::string& path, int64_t& code) {
  if (FolderWalk::Make(path, kFolderMode, std::nullopt).valid()) return true;
  code = errno;
  return false;
}

bool DLEFileUtils::removeItem(const std::string& path, int64_t& code) {
  std::string name;
  ScopedFd folder = OpenFolderOf(path, name);
  if (folder.valid() && FolderWalk::RemoveTree(folder.get(), name)) return true;
  code = errno;
  GDELogger::get().trace("Failed to remove %s. Error code %d, domain %s, description %s",
                         path.c_str(), errno, "POSIX", std::strerror(errno));
  return false;
}

bool DLEFileUtils::writeDataToFile(const std::string& path, const std::string& text) {
  // The counter together with the process id keeps temporary names apart across concurrent calls
  // in this process and across other processes.
  static std::atomic<unsigned> counter{0};
  std::string name;
  ScopedFd folder;
  if (!path.empty()) folder = OpenFolderOf(path, name);
  if (!folder.valid()) return false;
  // For example, "state.json" on the third call in process 4321 uses ".state.json.4321.2".
  const std::string temporary =
      "." + name + "." + std::to_string(getpid()) + "." + std::to_string(counter++);
  // O_EXCL refuses an existing name, so a leftover or planted file is never written into.
  ScopedFd file =
      FolderWalk::OpenFile(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  // The chain stops at the first failure. fsync comes before the rename so the new bytes are on
  // disk before the name points at them, and a crash leaves either the old file or the new one.
  const bool written = file.valid() && WriteAll(file.get(), text) && fsync(file.get()) == 0 &&
                       file.Close() &&
                       renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0;
  // Any failure removes the temporary file. After a successful rename the temporary name no longer
  // exists.
  if (!written) unlinkat(folder.get(), temporary.c_str(), 0);
  return written;
}

int DLEFileUtils::util_GetQuotaSize(const std::string& path, uint64_t& available) {
  available = 0;
  // A real or effective superuser is answered as having no quota, and nothing is queried.
  if (geteuid() == 0 || getuid() == 0) return 0;
  kivo::Logger& log = GDELogger::get();
  ScopedFd volume(open(VolumePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!volume.valid()) {
    log.trace(
        "Error util_GetQuotaSize got (%d) while querying isQutoaEnabled. Errorno (%d). "
        "error msg -- %s",
        -1, errno, std::strerror(errno));
    return -1;
  }
  if_dqblk quota{};
  const uid_t user = geteuid();
  // Q_GETQUOTA with USRQUOTA asks for the effective user's own limits on the volume that holds the
  // opened descriptor.
  if (syscall(SYS_quotactl_fd, volume.get(), QCMD(Q_GETQUOTA, USRQUOTA), user, &quota) != 0) {
    // No quota on this volume: switched off, or not known to its file system
    // or kernel.
    if (errno == ESRCH || errno == ENOSYS || errno == ENOTSUP || errno == EINVAL || errno == ENOTTY)
      return 0;
    log.trace(
        "Error util_GetQuotaSize got error (%d) while querying quota information. "
        "Errorno (%d). error msg -- %s",
        -1, errno, std::strerror(errno));
    return -1;
  }
  log.trace("isQutoaEnabled %d userID %d ", 1, static_cast<int>(user));
  // Limits count blocks of QIF_DQBLKSIZE bytes; the space in use, bytes.
  const uint64_t soft = quota.dqb_bsoftlimit * QIF_DQBLKSIZE;
  const uint64_t hard = quota.dqb_bhardlimit * QIF_DQBLKSIZE;
  log.trace("dqb_bsoftlimit (%llu) ?", ull(soft));
  log.trace("dqb_bhardlimit (%llu) ?", ull(hard));
  log.trace("dqb_curbytes (%llu) ?", ull(quota.dqb_curspace));
  // A volume with quotas on but no limit for this user is treated like one without quotas.
  if (!quotaAvailable(soft, hard, quota.dqb_curspace, available)) {
    log.trace("%s",
              "Note there is Quota on system and not configured or zero quotaLimit specified for "
              "this user. Treating as quota not enabled.");
    return 0;
  }
  log.trace("outAvailableQuotaSize (%llu) ?", ull(available));
  return 1;
}

int64_t DLEFileUtils::failureCode(int error, const std::string& path, uint64_t bytes) {
  // The system's own report of no space or an exceeded quota decides without measuring anything.
  if (error == ENOSPC || error == EDQUOT) return kNoRoomCode;
  return DleErrorHandler::checkDiskSpace(path, bytes);
}

bool DLEFileUtils::quotaAvailable(uint64_t softLimit, uint64_t hardLimit, uint64_t current,
                                  uint64_t& available) {
  // A soft limit wins even over a larger hard limit: soft 500000, hard 1000000 and 400000 used
  // leave 100000.
  const uint64_t limit = softLimit != 0 ? softLimit : hardLimit;
  if (limit == 0) return false;
  // Usage above the limit leaves 0 instead of wrapping: soft 300000 with 400000 used gives 0.
  available = limit > current ? limit - current : 0;
  return true;
}

bool DLEFileUtils::isDiskSpaceAvailable(const std::string& path, uint64_t required) {
  kivo::Logger& log = GDELogger::get();
  uint64_t quota = 0;
  const int quotaResult = util_GetQuotaSize(path, quota);
  if (quotaResult == 1) log.trace("availableQuotaSize ... %llu", ull(quota));
  if (quotaResult == -1) log.trace("%s", "Error util_GetQuotaSize got error.");
  uint64_t freeBytes = 0;
  struct statvfs volume {};
  // After a failed quota query statvfs is skipped, since roomFor refuses anyway.
  if (quotaResult != -1 && statvfs(VolumePath(path).c_str(), &volume) == 0) {
    // f_bavail counts blocks free to unprivileged users in units of f_frsize, so the product is
    // bytes.
    freeBytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    log.trace("freeDiskSpace ... %llu", ull(freeBytes));
  }
  return roomFor(quotaResult, quota, freeBytes, required);
}

bool DLEFileUtils::roomFor(int quotaResult, uint64_t quotaAvailable, uint64_t freeBytes,
                           uint64_t required) {
  // Both comparisons are strict. A quota leaving exactly the required bytes is too little, and 100
  // free bytes do not hold 100 required.
  if (quotaResult == -1) return false;
  if (quotaResult == 1 && quotaAvailable <= required) return false;
  return required < freeBytes;
}

uint64_t DLEFileUtils::leadingNumber(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // The check runs before multiplying. For 18446744073709551616 the last digit 6 meets value
    // 1844674407370955161, which is above (UINT64_MAX - 6) / 10 = 1844674407370955160, so the
    // answer is 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

uint64_t DLEFileUtils::digitsNumber(const std::string& text) {
  for (const char c : text)
    if (c < '0' || c > '9') return 0;
  return leadingNumber(text);
}

std::string DLEFileUtils::numberText(uint64_t value) { return std::to_string(value); }
