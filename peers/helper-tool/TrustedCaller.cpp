#include "peers/helper-tool/TrustedCaller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/posix/ScopedFd.h"

bool TrustedCaller::Check(const platform::ServiceSocket::Peer& peer) {
  if (peer.uid == 0) return true;
  if (peer.pid <= 0 || !platform::ServiceSocket::StillRuns(peer)) return false;
  const std::string exe = "/proc/" + std::to_string(peer.pid) + "/exe";
  // The link leads to the program the process runs, which nobody may write
  // while it runs; where it lies says where its signature is.
  std::error_code code;
  const std::filesystem::path program = std::filesystem::read_symlink(exe, code);
  const platform::ScopedFd opened(open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  return !code && opened.valid() && fstat(opened.get(), &info) == 0 && S_ISREG(info.st_mode) &&
         MakerSignature::VerifyOpened(opened.get(), program.string()) &&
         platform::ServiceSocket::StillRuns(peer);
}
