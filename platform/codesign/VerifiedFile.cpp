#include "platform/codesign/VerifiedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

using Verification = CodeSignature::Verification;

Verification Unreadable(const std::string& reason) {
  Verification result;
  result.status = CodeSignature::Status::kUnreadable;
  result.reason = reason;
  return result;
}

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Whether a user other than ours and root may change the file's bytes.
bool OthersMayWrite(const struct stat& info) {
  return (info.st_uid != geteuid() && info.st_uid != 0) ||
         (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

Verification VerifiedFile::Open(const std::string& path, const std::string& trustedRootPem,
                                VerifiedFile& file) {
  file.Reset();
  file.fd_.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!file.fd_.valid() || fstat(file.fd_.get(), &info) != 0) {
    const int error = errno;
    file.Reset();
    return Unreadable(error == ELOOP ? "a link, not a file" : ErrnoText(error));
  }
  if (!S_ISREG(info.st_mode)) {
    file.Reset();
    return Unreadable("not a regular file");
  }
  const bool leased = OthersMayWrite(info);
  if (leased && !file.lease_.Take(file.fd_.get())) {
    const int error = errno;
    file.Reset();
    return Unreadable(error == EAGAIN ? "the file is open for writing"
                                      : "cannot hold writers off: " + ErrnoText(error));
  }
  Verification result = CodeSignature::VerifyDescriptor(
      file.fd_.get(), CodeSignature::SignaturePath(path), trustedRootPem);
  if (result.valid() && !file.Intact())
    result = Unreadable("the file was opened for writing while it was verified");
  if (!result.valid()) file.Reset();
  return result;
}

std::string VerifiedFile::DescriptorPath() const {
  return "/proc/self/fd/" + std::to_string(fd_.get());
}

void VerifiedFile::Reset() {
  lease_.Release();
  fd_.reset();
}

}  // namespace platform
