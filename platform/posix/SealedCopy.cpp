#include "platform/posix/SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/DescriptorCopy.h"

namespace platform {
namespace {

// Asks for an executable memory file where the kernel knows the flag (6.3 and
// later), so that a system that makes memory files non-executable by default
// still runs the copy; older kernels refuse the flag and need none.
constexpr unsigned int kMfdExec = 0x0010U;
// The kernel's limit on a memory file's name, without its "memfd:" prefix.
constexpr size_t kMaxNameLength = 249;
constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

int CreateMemoryFile(const std::string& name) {
  const std::string shown = name.substr(0, kMaxNameLength);
  const unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  const int fd = memfd_create(shown.c_str(), flags | kMfdExec);
  if (fd >= 0 || errno != EINVAL) return fd;
  return memfd_create(shown.c_str(), flags);
}

}  // namespace

ScopedFd SealedCopy(int fd, const std::string& name, std::string& error) {
  struct stat source {};
  if (fstat(fd, &source) != 0 || !S_ISREG(source.st_mode)) {
    error = "not a regular file";
    return {};
  }
  if (source.st_size > kSealedCopyLimit) {
    error = "too large to copy";
    return {};
  }
  ScopedFd copy(CreateMemoryFile(name));
  if (!copy.valid() || fchmod(copy.get(), source.st_mode & 0777) != 0) {
    error = "cannot make a private copy: " + ErrnoText(errno);
    return {};
  }
  if (!CopyExactly(fd, copy.get(), source.st_size)) {
    error = errno == EIO ? "the file shrank while it was copied"
                         : "cannot make a private copy: " + ErrnoText(errno);
    return {};
  }
  // Readers that read from the descriptor's offset start at the beginning.
  if (lseek(copy.get(), 0, SEEK_SET) != 0 || fcntl(copy.get(), F_ADD_SEALS, kSeals) != 0) {
    error = "cannot seal the private copy: " + ErrnoText(errno);
    return {};
  }
  return copy;
}

}  // namespace platform
