/*
 * Wraps one file descriptor for positioned reads and writes. open resolves the path folder by
 * folder and retries once. writeAt and readAt loop over pwrite and pread until done, repeating
 * interrupted calls, and readToEnd sizes the file with fstat before reading it through readAt.
 * lock_ guards the descriptor, path and last error, and setError turns failures into file-system
 * error events.
 */
#include "download/FileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "download/DLEFileUtils.h"
#include "download/GDELogger.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/utils/FolderWalk.h"

namespace {

using KIVOUtils::FolderWalk;
using platform::ScopedFd;

constexpr char kNotInitialised[] = "file handler not initialized";
constexpr char kWriteFailed[] = "Failed to write the segment in the file which is to be downloaded";
// Two attempts in all, so open sleeps kOpenRetryWait at most once before giving up.
constexpr int kOpenAttempts = 2;
constexpr auto kOpenRetryWait = std::chrono::milliseconds(500);

ScopedFd OpenForUpdate(const std::string& path) {
  std::string folder, name;
  // errno is set here so that open, which records errno after each failed attempt, has a cause to
  // report for a path that cannot be split.
  if (!FolderWalk::Split(path, folder, name)) {
    errno = EINVAL;
    return ScopedFd();
  }
  ScopedFd folderFd = FolderWalk::Open(folder);
  if (!folderFd.valid()) return ScopedFd();
  ScopedFd file = FolderWalk::OpenFile(folderFd.get(), name, O_RDWR, 0);
  // Opened without blocking for the checks; reads and writes block.
  if (file.valid()) fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace

FileHandler::FileHandler() { lock_.init(); }

// close takes lock_, so it has to run before the lock is destroyed.
FileHandler::~FileHandler() {
  close();
  lock_.destroy();
}

void FileHandler::setError(int error, uint64_t bytes, const std::string& message) {
  lastError_.kind = DLE_KIND_FILE_SYSTEM;
  // bytes is the amount still unwritten (0 for open and read failures); failureCode receives it
  // together with the error and path_ to pick the code.
  lastError_.code = DLEFileUtils::failureCode(error, path_, bytes);
  lastError_.message = message;
}

bool FileHandler::open(const std::string& path) {
  kivo::Logger& log = GDELogger::get();
  ScopedFd file;
  int error = 0;
  // The attempts run without lock_, so other threads are not blocked during the retry wait; the
  // lock is taken only to publish the result.
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    file = OpenForUpdate(path);
    if (file.valid()) break;
    error = errno;
    if (attempt < kOpenAttempts) {
      log.trace("File handle for %s couldn't be initialised. Retrying now.", path.c_str());
      std::this_thread::sleep_for(kOpenRetryWait);
    }
  }
  std::lock_guard<EngineMutex> hold(lock_);
  path_ = path;
  if (!file.valid()) {
    log.error("", "Retry count: %d reached, but File handle for %s couldn't be initialised.",
              kOpenAttempts, path.c_str());
    // A failed open also drops any handle opened before, so later reads and writes are refused.
    fd_.reset();
    setError(error, 0, std::strerror(error));
    return false;
  }
  fd_ = std::move(file);
  return true;
}

bool FileHandler::writeAt(uint64_t offset, const void* data, uint32_t length) {
  std::lock_guard<EngineMutex> hold(lock_);
  if (!fd_.valid()) {
    GDELogger::get().trace("%s", kNotInitialised);
    lastError_.message = kWriteFailed;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t written =
        pwrite(fd_.get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    // An interrupted call wrote nothing and is repeated at the same position.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 makes no progress; it is reported as ENOSPC so the loop cannot
      // spin. Example: 4096 of 8192 bytes written, then 0 returned, gives setError(ENOSPC, 4096,
      // ...).
      const int error = written < 0 ? errno : ENOSPC;
      GDELogger::get().error("", "Failed to write %u bytes at %llu of %s: %s", length,
                             static_cast<unsigned long long>(offset), path_.c_str(),
                             std::strerror(error));
      setError(error, length - done, kWriteFailed);
      return false;
    }
    done += static_cast<uint32_t>(written);
  }
  return true;
}

bool FileHandler::readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t& bytesRead) {
  bytesRead = 0;
  std::lock_guard<EngineMutex> hold(lock_);
  if (!fd_.valid()) {
    GDELogger::get().trace("%s", kNotInitialised);
    return false;
  }
  char* bytes = static_cast<char*>(buffer);
  while (bytesRead < length) {
    const ssize_t got = pread(fd_.get(), bytes + bytesRead, length - bytesRead,
                              static_cast<off_t>(offset + bytesRead));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      setError(errno, 0, std::strerror(errno));
      return false;
    }
    // End of file: the loop stops and true is returned with fewer bytes, e.g. 8 asked at offset 11
    // of a 13-byte file yields 2.
    if (got == 0) break;
    bytesRead += static_cast<uint32_t>(got);
  }
  return true;
}

bool FileHandler::readToEnd(std::string& out, uint64_t offset) {
  out.clear();
  uint64_t size = 0;
  {
    // The size is read in its own scope so lock_ is released before readAt, which takes the lock
    // itself.
    std::lock_guard<EngineMutex> hold(lock_);
    if (!fd_.valid()) {
      GDELogger::get().trace("%s", kNotInitialised);
      return false;
    }
    struct stat info {};
    if (fstat(fd_.get(), &info) != 0) {
      setError(errno, 0, std::strerror(errno));
      return false;
    }
    size = static_cast<uint64_t>(info.st_size);
  }
  // An offset at or past the end gives an empty string and success.
  if (offset >= size) return true;
  // Compared as size - offset, so a large file can still be read from a later offset; the limit
  // also keeps the count within readAt's uint32_t length.
  if (size - offset > kMaxReadToEnd) {
    std::lock_guard<EngineMutex> hold(lock_);
    setError(EFBIG, 0, "The file is too large to be read whole.");
    return false;
  }
  out.resize(static_cast<size_t>(size - offset));
  uint32_t got = 0;
  if (!readAt(offset, out.data(), static_cast<uint32_t>(out.size()), got)) {
    out.clear();
    return false;
  }
  // Trimmed to what readAt got, in case the file shrank after fstat.
  out.resize(got);
  return true;
}

bool FileHandler::close() {
  std::lock_guard<EngineMutex> hold(lock_);
  fd_.reset();
  return true;
}

bool FileHandler::isOpen() {
  std::lock_guard<EngineMutex> hold(lock_);
  return fd_.valid();
}

DleErrorEvent FileHandler::getLastError() {
  std::lock_guard<EngineMutex> hold(lock_);
  return lastError_;
}

std::string FileHandler::path() {
  std::lock_guard<EngineMutex> hold(lock_);
  return path_;
}
