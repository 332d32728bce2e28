#pragma once

#include <string>

#include "platform/codesign/CodeSignature.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/ScopedFd.h"

namespace platform {

// A signed regular file opened once and verified so that what was verified
// is what its user loads or runs (through DescriptorPath), and nobody but
// root and this process's user can change those bytes afterwards.
//
// A file only root and our user may change (OthersMayChange: the file and
// every folder on its path) is verified and used in place. Any other is
// first copied into a private copy, which is then verified and used; writes
// to the source after the copy reach nothing loaded or run from it, and
// bytes changed while it was copied fail the check. The copy is made only
// where someone else could write: the installed files and a root-owned copy
// of the installer cost nothing, and a program or library that looks beside
// itself finds its real neighbours wherever those can be trusted.
class VerifiedFile {
 public:
  VerifiedFile() = default;
  VerifiedFile(const VerifiedFile&) = delete;
  VerifiedFile& operator=(const VerifiedFile&) = delete;

  // Opens `path` for reading, never through a link in its last part and
  // never waiting on a FIFO, and verifies the signature beside `path`
  // (CodeSignature::SignaturePath, read once, never through a link) over the
  // bytes it will hold, against `trustedRootPem` only. The private copy,
  // where one is needed, is a sealed memory file (SealedCopy). On failure
  // `file` holds nothing; kUnreadable also for what is not a regular file
  // and for a copy that cannot be made.
  static CodeSignature::Verification Open(const std::string& path,
                                          const std::string& trustedRootPem, VerifiedFile& file);

  // Open, refusing a file of more than `maxSize` bytes (kUnreadable) before
  // a byte of it is read or copied, so that nobody has its user read a file
  // as large as they like.
  static CodeSignature::Verification OpenBounded(const std::string& path,
                                                 const std::string& trustedRootPem,
                                                 long long maxSize, VerifiedFile& file);

  // Open, for a program or library that finds what lies beside it (its own
  // signature, its folder's name): the private copy, where one is needed, is
  // a file in `beside`, made afresh, as "<folder>/<name>" after the source's
  // own folder and name, with a copy of the signature file beside it; the
  // copy is verified against that signature copy. DescriptorPath then leads
  // to the copy, and what the copy finds one folder up is `beside`'s, never
  // the shared base. `beside` must outlive every use of the file (a library
  // stays loaded, a program runs); it is left unmade when no copy was needed
  // and removed on failure.
  static CodeSignature::Verification Open(const std::string& path,
                                          const std::string& trustedRootPem, PrivateFolder& beside,
                                          VerifiedFile& file);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // True while the bytes held are those verified, which nobody but root and
  // our user can change: whenever a file is held.
  bool Intact() const { return valid(); }
  // The descriptor's name in this process, "/proc/self/fd/<fd>".
  std::string DescriptorPath() const;
  // Closes the file: holds nothing.
  void Reset();

 private:
  static CodeSignature::Verification OpenWith(const std::string& path,
                                              const std::string& trustedRootPem,
                                              PrivateFolder* beside, long long maxSize,
                                              VerifiedFile& file);

  ScopedFd fd_;
};

}  // namespace platform
