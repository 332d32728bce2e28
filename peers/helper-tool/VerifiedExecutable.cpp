#include "peers/helper-tool/VerifiedExecutable.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/authorization/ProcessSpawn.h"

bool VerifiedExecutable::InstallerPath(const std::string& path) {
  const std::filesystem::path executable = path;
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::string bundle = contents.parent_path().filename().string();
  return executable.is_absolute() && executable.filename() == "Install" &&
         macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.size() > 4 &&
         bundle.compare(bundle.size() - 4, 4, ".app") == 0;
}

HelperError VerifiedExecutable::Open(const std::string& path, const CallerRights::User& caller,
                                     VerifiedExecutable& executable) {
  executable.path_.clear();
  executable.file_.Reset();
  // Nothing of a path of another shape is looked up, as root or as anyone.
  if (!InstallerPath(path)) return HelperError::kBadProcessPath;
  const CallerRights rights(caller);
  char resolved[PATH_MAX];
  if (!rights.taken() || realpath(path.c_str(), resolved) == nullptr || !InstallerPath(resolved))
    return HelperError::kBadProcessPath;
  // A link or a pipe put in place of the resolved file since is refused by
  // the open, not followed or waited on.
  struct stat info {};
  if (lstat(resolved, &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return HelperError::kBadProcessPath;
  if (!MakerSignature::Open(resolved, executable.file_)) return HelperError::kNotSignedByMaker;
  // What was opened, not what the path showed before: the start runs the descriptor.
  if (fstat(executable.file_.fd(), &info) != 0 ||
      (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    executable.file_.Reset();
    return HelperError::kBadProcessPath;
  }
  executable.path_ = resolved;
  return HelperError::kNone;
}

bool VerifiedExecutable::Start(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, pid_t& pid,
                               int& error) const {
  if (!file_.Intact()) {
    error = ETXTBSY;
    return false;
  }
  std::vector<std::string> argv{path_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return platform::ProcessSpawn::StartOpened(file_.fd(), argv, environment, pid, error);
}
