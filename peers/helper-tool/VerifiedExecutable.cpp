#include "peers/helper-tool/VerifiedExecutable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/authorization/ProcessSpawn.h"

HelperError VerifiedExecutable::Open(const std::string& path, VerifiedExecutable& executable) {
  if (path.empty() || path.front() != '/') return HelperError::kBadProcessPath;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return HelperError::kBadProcessPath;
  // A link put in place of the resolved file since is refused, not followed;
  // a pipe put there does not hold the open.
  platform::ScopedFd fd(open(resolved, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return HelperError::kBadProcessPath;
  if (!MakerSignature::VerifyOpened(fd.get(), resolved)) return HelperError::kNotSignedByMaker;
  executable.path_ = resolved;
  executable.fd_ = std::move(fd);
  return HelperError::kNone;
}

bool VerifiedExecutable::Start(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, pid_t& pid,
                               int& error) const {
  std::vector<std::string> argv{path_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return platform::ProcessSpawn::StartOpened(fd_.get(), argv, environment, pid, error);
}
