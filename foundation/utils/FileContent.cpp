#include "foundation/utils/FileContent.h"

#include <fcntl.h>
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

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::generic_category().message(error) + " (errno " + std::to_string(error) +
         ")";
}

bool ValidPath(const std::string& path, std::string& error) {
  if (!path.empty() && path.find('\0') == std::string::npos) return true;
  error = "Invalid path";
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

// Fills the new file `file` and closes it; 0, or the errno of the failure.
int FillAndClose(ScopedFd file, const std::string& bytes, std::optional<mode_t> mode) {
  int failure = 0;
  if (mode && fchmod(file.get(), *mode) != 0) failure = errno;
  if (failure == 0 && !WriteAllBytes(file.get(), bytes.data(), bytes.size())) failure = errno;
  if (failure == 0 && fsync(file.get()) != 0) failure = errno;
  if (!file.Close() && failure == 0) failure = errno;
  return failure;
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
  if (!ValidPath(path, error) || !FolderWalk::Split(path, folderPath, name)) {
    error = "Invalid path";
    errno = EINVAL;
    return false;
  }
  // The folder and the new file are reached without following a planted
  // link, and the rename replaces whatever stands at `name` without following it.
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string temporary = kWritePrefix + guid;
  const ScopedFd folder = FolderWalk::Open(folderPath);
  ScopedFd file;
  if (folder.valid())
    file = FolderWalk::OpenFile(folder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!file.valid()) {
    const int failure = errno;
    error = ErrnoText("Could not create " + folderPath + "/" + temporary, failure);
    errno = failure;
    return false;
  }
  // Made by root in someone's folder, the file is that someone's; and as
  // root's, never writable by group or others, whatever the umask.
  int failure = FolderWalk::GiveTo(file.get(), std::nullopt, folder.get()) ? 0 : errno;
  if (!mode && failure == 0 && geteuid() == 0) {
    struct stat made {};
    if (fstat(file.get(), &made) == 0)
      mode = platform::NarrowedForRoot(made.st_mode & 07777);
    else
      failure = errno;
  }
  if (failure == 0) failure = FillAndClose(std::move(file), bytes, mode);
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
  if (!ValidPath(path, error) || !FolderWalk::Split(path, folderPath, name)) {
    error = "Invalid path";
    errno = EINVAL;
    return false;
  }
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
