#include "foundation/utils/FileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace KIVOUtils {

namespace {

std::string ErrnoText(const std::string& what, int error) {
  return what + ": " + std::generic_category().message(error) + " (errno " + std::to_string(error) +
         ")";
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReadFileContent(const std::string& path, size_t limit, std::string& bytes,
                     std::string& error) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = "Invalid path";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("Could not open " + path, errno);
    return false;
  }
  std::string content;
  char chunk[65536];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || static_cast<size_t>(got) > limit - content.size()) break;
    content.append(chunk, static_cast<size_t>(got));
  }
  const int readError = errno;
  close(fd);
  if (got == 0) {
    bytes.swap(content);
    return true;
  }
  error = got < 0 ? ErrnoText("Could not read " + path, readError) : "File is too large";
  return false;
}

bool CheckPathLinks(const std::string& path, std::string& error) {
  struct stat info;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (lstat(folder.c_str(), &info) != 0) break;  // missing: the write fails later
    if (S_ISLNK(info.st_mode)) {
      error = "The folder " + folder + " is a symbolic link";
      return false;
    }
  }
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && unlink(path.c_str()) != 0) {
    error = ErrnoText("Could not delete the symbolic link " + path, errno);
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = ErrnoText("Could not create " + temporary, errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  int failure = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    error = ErrnoText("Could not write " + path, failure);
    return false;
  }
  SyncFolderOf(path);
  return true;
}

}  // namespace KIVOUtils
