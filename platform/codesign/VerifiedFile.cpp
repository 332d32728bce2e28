#include "platform/codesign/VerifiedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/posix/DescriptorCopy.h"
#include "platform/posix/ForeignWriters.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/SealedCopy.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Status = CodeSignature::Status;
using Verification = CodeSignature::Verification;

// One byte more than the signature check reads, so that a copy of a larger
// signature file fails that check as the original would.
constexpr off_t kSignatureCopyLimit = 256 * 1024 + 1;
constexpr mode_t kCopiedSignatureMode = 0644;
// A copy is never set-id and never writable by group or others.
constexpr mode_t kCopyModeMask = 0755;
constexpr long long kNoSizeBound = std::numeric_limits<long long>::max();

Verification Failure(Status status, const std::string& reason) {
  Verification result;
  result.status = status;
  result.reason = reason;
  return result;
}

Verification Unreadable(const std::string& reason) { return Failure(Status::kUnreadable, reason); }

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The path the file open as `fd` was opened by, as the kernel names it;
// `fallback` when it cannot be told.
fs::path RealPath(int fd, const std::string& fallback) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return fallback;
  return fs::path(std::string(buffer, static_cast<size_t>(length)));
}

// Writes `size` bytes of `source` to a new file `name` below the folder open
// as `folder`, with `mode`; false, with errno set, otherwise.
bool WriteNewFile(int folder, const std::string& name, int source, off_t size, mode_t mode) {
  ScopedFd out(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return out.valid() && fchmod(out.get(), mode) == 0 && CopyExactly(source, out.get(), size) &&
         out.Close();
}

// Copies the file open as `source`, and the signature file at `signature`
// when there is one, into `beside` as "<folder>/<name>" and
// "<folder>/<name>.sig" after the source's real path. `copy` is then the
// copy open for reading and `copyPath` its path; a failure says why as the
// signature check would.
Verification CopyBeside(int source, const struct stat& info, const std::string& path,
                        const std::string& signature, PrivateFolder& beside, ScopedFd& copy,
                        std::string& copyPath) {
  if (info.st_size > kSealedCopyLimit) return Unreadable("too large to copy");
  std::string error;
  if (!beside.Make(error)) return Unreadable(error);
  const fs::path real = RealPath(source, path);
  const std::string folderName = real.parent_path().filename().string();
  const std::string name = real.filename().string();
  ScopedFd folder(fcntl(beside.fd(), F_DUPFD_CLOEXEC, 0));
  copyPath = beside.path();
  if (!folderName.empty() && folderName != "." && folderName != "..") {
    copyPath += "/" + folderName;
    if (mkdirat(beside.fd(), folderName.c_str(), 0700) != 0) return Unreadable(ErrnoText(errno));
    folder.reset(
        openat(beside.fd(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder.valid() || fchmod(folder.get(), 0700) != 0)
    return Unreadable("cannot make a private copy: " + ErrnoText(errno));
  const ScopedFd signatureFile = OpenRegularFile(signature, FinalLink::kRefuse);
  struct stat signatureInfo {};
  if (!signatureFile.valid() && errno != ENOENT)
    return Failure(Status::kMalformed, "cannot read the signature: " + ErrnoText(errno));
  if (signatureFile.valid() &&
      (fstat(signatureFile.get(), &signatureInfo) != 0 ||
       !WriteNewFile(folder.get(), name + ".sig", signatureFile.get(),
                     std::min<off_t>(signatureInfo.st_size, kSignatureCopyLimit),
                     kCopiedSignatureMode)))
    return Failure(Status::kMalformed, "cannot read the signature: " + ErrnoText(errno));
  if (!WriteNewFile(folder.get(), name, source, info.st_size, info.st_mode & kCopyModeMask))
    return Unreadable(errno == EIO ? "the file shrank while it was copied"
                                   : "cannot make a private copy: " + ErrnoText(errno));
  copy.reset(openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!copy.valid()) return Unreadable("cannot open the private copy: " + ErrnoText(errno));
  copyPath += "/" + name;
  Verification copied;
  copied.status = Status::kValid;
  return copied;
}

}  // namespace

Verification VerifiedFile::Open(const std::string& path, const std::string& trustedRootPem,
                                VerifiedFile& file) {
  return OpenWith(path, trustedRootPem, nullptr, kNoSizeBound, file);
}

Verification VerifiedFile::OpenBounded(const std::string& path, const std::string& trustedRootPem,
                                       long long maxSize, VerifiedFile& file) {
  return OpenWith(path, trustedRootPem, nullptr, maxSize, file);
}

Verification VerifiedFile::Open(const std::string& path, const std::string& trustedRootPem,
                                PrivateFolder& beside, VerifiedFile& file) {
  return OpenWith(path, trustedRootPem, &beside, kNoSizeBound, file);
}

Verification VerifiedFile::OpenWith(const std::string& path, const std::string& trustedRootPem,
                                    PrivateFolder* beside, long long maxSize, VerifiedFile& file) {
  file.Reset();
  if (beside != nullptr) beside->Remove();
  ScopedFd source(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!source.valid() || fstat(source.get(), &info) != 0) {
    const int error = errno;
    return Unreadable(error == ELOOP ? "a link, not a file" : ErrnoText(error));
  }
  if (!S_ISREG(info.st_mode)) return Unreadable("not a regular file");
  // A copy holds the size seen here; a file used in place is one nobody
  // else may change, so it cannot grow past it.
  if (info.st_size > maxSize) return Unreadable("too large");
  std::string signature = CodeSignature::SignaturePath(path);
  Verification result;
  if (!OthersMayChange(source.get())) {
    file.fd_ = std::move(source);
  } else if (beside == nullptr) {
    std::string error;
    file.fd_ = SealedCopy(source.get(), fs::path(path).filename().string(), error);
    if (!file.fd_.valid()) return Unreadable(error);
  } else {
    std::string copyPath;
    result = CopyBeside(source.get(), info, path, signature, *beside, file.fd_, copyPath);
    if (!result.valid()) {
      file.Reset();
      beside->Remove();
      return result;
    }
    signature = CodeSignature::SignaturePath(copyPath);
  }
  // Verified only now, over the bytes held: for a copy, after copying.
  result = CodeSignature::VerifyDescriptor(file.fd_.get(), signature, trustedRootPem);
  if (!result.valid()) {
    file.Reset();
    if (beside != nullptr) beside->Remove();
  }
  return result;
}

std::string VerifiedFile::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(fd_.get());
}

void VerifiedFile::Reset() { fd_.reset(); }

}  // namespace platform
