#pragma once

#include <string>

#include "platform/codesign/CodeSignature.h"
#include "platform/posix/ReadLease.h"
#include "platform/posix/ScopedFd.h"

namespace platform {

// A signed regular file opened once and verified through that descriptor: its
// user loads or runs the descriptor (DescriptorPath), so what was verified is
// what is used, whatever lies at the path by then. While the object lives
// nobody writes to the file either: when a user other than this process's
// and root may write to it, a read lease (ReadLease) holds writers off from
// before its bytes are read, for at most the system's lease-break time once
// one asks (Intact() then turns false). Use the file at once, then let the
// object go.
class VerifiedFile {
 public:
  VerifiedFile() = default;
  VerifiedFile(const VerifiedFile&) = delete;
  VerifiedFile& operator=(const VerifiedFile&) = delete;

  // Opens `path` for reading, never through a link in its last part and
  // never waiting on a FIFO, and verifies the signature beside `path`
  // (CodeSignature::SignaturePath, read once, never through a link) over the
  // bytes read from that descriptor, against `trustedRootPem` only. On
  // failure `file` holds nothing; kUnreadable also for what is not a regular
  // file and for a file someone writes to, or tried to while it was read.
  static CodeSignature::Verification Open(const std::string& path,
                                          const std::string& trustedRootPem, VerifiedFile& file);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // True while nobody has asked to write to the file since it was opened
  // (always, for a file only our user and root may write). One that asked
  // waits until this object goes, or gave up.
  bool Intact() const { return valid() && (!lease_.Held() || lease_.Intact()); }
  // The descriptor's name in this process, "/proc/self/fd/<fd>".
  std::string DescriptorPath() const;
  // Ends the lease and closes the file: holds nothing.
  void Reset();

 private:
  ScopedFd fd_;
  // After fd_, so that it ends before the descriptor closes.
  ReadLease lease_;
};

}  // namespace platform
