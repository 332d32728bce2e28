#include "foundation/utils/FileContent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"
#include "platform/posix/RootMode.h"

namespace KIVOUtils {

namespace {

constexpr size_t kMaxBlockSize = 64 * 1024;
constexpr char kWritePrefix[] = ".qv-write-";
// A fresh temporary file that a writer's clean-up took before it could be
// locked, or that someone else holds locked, is given up for another name
// this often: each loss takes a clean-up in the same folder within the few
// instructions between the file's creation and its lock.
constexpr int kTemporaryAttempts = 8;

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::generic_category().message(error) + " (errno " + std::to_string(error) +
         ")";
}

bool ValidPath(const std::string& path, std::string& error) {
  if (!path.empty() && path.find('\0') == std::string::npos) return true;
  error = "Invalid path";
  return false;
}

// Splits a path to be written into its folder and last component; false, with
// `error` and errno set, when it names no file.
bool SplitPathToWrite(const std::string& path, std::string& folderPath, std::string& name,
                      std::string& error) {
  if (ValidPath(path, error) && FolderWalk::Split(path, folderPath, name)) return true;
  error = "Invalid path";
  errno = EINVAL;
  return false;
}

// Reads the open regular file `fd` (named `path` in failures) whole into
// `content`.
bool ReadRegularFile(int fd, const std::string& path, size_t limit, std::string& content,
                     std::string& error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = ErrnoText("Could not read " + path, errno);
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    error = "File is too large";
    return false;
  }
  content.reserve(static_cast<size_t>(info.st_size));
  char chunk[kMaxBlockSize];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = ErrnoText("Could not read " + path, errno);
      return false;
    }
    if (static_cast<size_t>(got) > limit - content.size()) {  // grew while read
      error = "File is too large";
      return false;
    }
    content.append(chunk, static_cast<size_t>(got));
  }
}

// A name this writer makes for its temporary files: the prefix and an
// upper-case GUID, as StringUtils::GUIDString gives it.
bool IsTemporaryName(const std::string& name) {
  const size_t prefix = sizeof kWritePrefix - 1;
  if (name.compare(0, prefix, kWritePrefix) != 0) return false;
  const std::string guid = name.substr(prefix);
  return guid.size() == 36 && StringUtils::IsGUIDString(guid) && guid == StringUtils::ToUpper(guid);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in the open folder `folder` is the very file open as `fd`.
bool NamesFile(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat held {};
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         SameFile(named, held);
}

// A new temporary file in the open folder `folder`, its name in `name`, held
// locked (flock) for as long as it is open: that lock is what tells a live
// writer's file from a dead one's (RemoveIfDead). A clean-up may take the
// file in the moment before it is locked, so it must still be there under
// its name once locked, else another name is tried. On a file system
// without locks the file stays unlocked, and so is never removed by others.
// Invalid, with errno set, on failure.
ScopedFd CreateLockedTemporary(int folder, std::string& name) {
  for (int attempt = 1;; ++attempt) {
    std::string guid;
    StringUtils::GUIDString(guid);
    name = kWritePrefix + guid;
    ScopedFd file = FolderWalk::OpenFile(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    // EMLINK: the new file had no name left by the time it was checked.
    if (!file.valid() && (errno != EMLINK || attempt == kTemporaryAttempts)) return file;
    if (!file.valid()) continue;
    const bool heldByOthers = flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const bool named = NamesFile(folder, name, file.get());
    if (!heldByOthers && named) return file;
    if (named) unlinkat(folder, name.c_str(), 0);
    if (attempt == kTemporaryAttempts) {
      errno = heldByOthers ? EWOULDBLOCK : ENOENT;
      return ScopedFd();
    }
  }
}

// Writes `bytes` to the new file `fd` of the folder `folder` and syncs it;
// 0, or the errno of the failure. The file gets `mode` before a byte is
// written, so nobody else opens it for writing meanwhile, and is given away
// (FolderWalk::GiveTo) only once whole: until then it is this process's
// alone, which keeps a look-alike the folder's owner planted apart from a
// temporary file of ours.
int Fill(int fd, int folder, const std::string& bytes, std::optional<mode_t> mode) {
  if (mode && fchmod(fd, *mode) != 0) return errno;
  if (!WriteAllBytes(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) return errno;
  // A change of owner drops set-id bits: the mode is set again after it.
  if (mode && !FolderWalk::SetAttributes(fd, *mode, std::nullopt, folder)) return errno;
  return 0;
}

// Removes `name` from the open folder `folder` when it is a temporary file
// of ours that no live writer holds: a regular file of our effective user
// with no other name, whose lock we take, and which its name still holds
// once locked (a writer renames or removes its file before it lets the lock
// go). No link is followed and nothing else is opened.
void RemoveIfDead(int folder, const std::string& name) {
  struct stat seen {};
  struct stat opened {};
  if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != geteuid() || seen.st_nlink != 1)
    return;
  const ScopedFd file = FolderWalk::OpenFile(folder, name, O_RDONLY, 0);
  if (file.valid() && fstat(file.get(), &opened) == 0 && SameFile(seen, opened) &&
      opened.st_uid == geteuid() && flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
      NamesFile(folder, name, file.get()))
    unlinkat(folder, name.c_str(), 0);
}

// Removes from the open folder `folder` what writers that died while writing
// left there (RemoveIfDead).
void RemoveDeadWriteTemporaries(int folder) {
  for (const std::string& name : FolderWalk::Names(folder))
    if (IsTemporaryName(name)) RemoveIfDead(folder, name);
}

}  // namespace

bool ReadFileContent(const std::string& path, size_t limit, std::string& bytes, std::string& error,
                     FinalLink link) {
  if (!ValidPath(path, error)) return false;
  const ScopedFd fd = platform::OpenRegularFile(path, link);
  if (!fd.valid()) {
    const int failure = errno;
    if (failure == EINVAL)
      error = "Could not read " + path + ": not a regular file";
    else
      error =
          ErrnoText((failure == EISDIR ? "Could not read " : "Could not open ") + path, failure);
    return false;
  }
  std::string content;
  if (!ReadRegularFile(fd.get(), path, limit, content, error)) return false;
  bytes.swap(content);
  return true;
}

bool CheckPathLinks(const std::string& path, std::string& error) {
  switch (FileUtils::CheckFileType(path, true)) {
    case 2: {
      // A linked folder is taken only where FolderWalk takes it: where
      // nobody but root or this process's user could have put the link (a
      // checkout below a link of its own user's). The write itself walks
      // the same way.
      std::string folderPath, name;
      if (FolderWalk::Split(path, folderPath, name) && FolderWalk::Open(folderPath).valid())
        return true;
      error = "A parent folder of " + path + " is a symbolic link";
      return false;
    }
    case 1: {
      // Removed through its folder's descriptor: a folder swapped in since the
      // check cannot turn this into the removal of another file.
      std::string folderPath, name;
      if (FolderWalk::Split(path, folderPath, name)) {
        const ScopedFd folder = FolderWalk::Open(folderPath);
        if (folder.valid() && FolderWalk::RemoveLink(folder.get(), name)) return true;
      }
      error = "Could not delete the symbolic link " + path;
      return false;
    }
    default:
      return true;
  }
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error,
                         std::optional<mode_t> mode) {
  std::string folderPath, name;
  if (!SplitPathToWrite(path, folderPath, name, error)) return false;
  // The folder and the new file are reached without following a planted
  // link, and the rename replaces whatever stands at `name` without following it.
  const ScopedFd folder = FolderWalk::Open(folderPath);
  std::string temporary = kWritePrefix;
  ScopedFd file;
  if (folder.valid()) {
    RemoveDeadWriteTemporaries(folder.get());
    file = CreateLockedTemporary(folder.get(), temporary);
  }
  if (!file.valid()) {
    const int failure = errno;
    error = ErrnoText("Could not create " + folderPath + "/" + temporary, failure);
    errno = failure;
    return false;
  }
  // The lock stays held through the rename (by this copy of the descriptor):
  // until then the file is a live writer's.
  const ScopedFd lock(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  int failure = lock.valid() ? 0 : errno;
  // Made by root, never writable by group or others, whatever the umask.
  if (failure == 0 && !mode && geteuid() == 0) {
    struct stat made {};
    if (fstat(file.get(), &made) == 0)
      mode = platform::NarrowedForRoot(made.st_mode & 07777);
    else
      failure = errno;
  }
  if (failure == 0) failure = Fill(file.get(), folder.get(), bytes, mode);
  if (!file.Close() && failure == 0) failure = errno;
  if (failure == 0 && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
    failure = errno;
  if (failure != 0) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    error = ErrnoText("Could not write " + path, failure);
    errno = failure;
    return false;
  }
  fsync(folder.get());  // makes the rename durable; a failure is not the write's
  return true;
}

std::string TemporaryPathBeside(const std::string& path, const std::string& prefix) {
  std::string guid;
  StringUtils::GUIDString(guid);
  return (std::filesystem::path(path).parent_path() / (prefix + guid)).string();
}

bool WriteAllBytes(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool AppendToFile(const std::string& path, const std::string& bytes, mode_t mode,
                  std::string& error) {
  std::string folderPath, name;
  if (!SplitPathToWrite(path, folderPath, name, error)) return false;
  const ScopedFd folder = FolderWalk::Open(folderPath);
  ScopedFd file;
  if (folder.valid())
    file = FolderWalk::OpenFile(folder.get(), name, O_WRONLY | O_APPEND | O_CREAT, mode);
  int failure = file.valid() ? 0 : errno;
  if (failure == 0 && !WriteAllBytes(file.get(), bytes.data(), bytes.size())) failure = errno;
  if (file.valid() && !file.Close() && failure == 0) failure = errno;
  if (failure == 0) return true;
  error = ErrnoText("Could not append to " + path, failure);
  errno = failure;
  return false;
}

namespace {

// Lets the kernel copy (no round trip through user space, and a shared
// extent where the file system can). Answers true when it copied to the end,
// false with `fallBack` set when this pair of files needs read and write, or
// false with errno set on an error.
bool KernelCopy(int from, int to, bool& fallBack) {
  fallBack = false;
  bool copiedAny = false;
  for (;;) {
    const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
    if (copied > 0) {
      copiedAny = true;
      continue;
    }
    if (copied == 0) return true;
    if (errno == EINTR) continue;
    fallBack = !copiedAny && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF);
    return false;
  }
}

}  // namespace

bool CopyAllBytes(int from, int to, size_t blockSize) {
  bool fallBack = false;
  if (KernelCopy(from, to, fallBack)) return true;
  if (!fallBack) return false;
  char block[kMaxBlockSize];
  const size_t chunk = blockSize == 0 ? sizeof block : std::min(blockSize, sizeof block);
  for (;;) {
    const ssize_t got = read(from, block, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    if (!WriteAllBytes(to, block, static_cast<size_t>(got))) return false;
  }
}

}  // namespace KIVOUtils
