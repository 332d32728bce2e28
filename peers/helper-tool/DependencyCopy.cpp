#include "peers/helper-tool/DependencyCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "peers/helper-tool/MakerSignature.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/posix/ScopedFd.h"

namespace fs = std::filesystem;
using platform::ScopedFd;

namespace {

constexpr char kBundleSuffix[] = ".app";
constexpr mode_t kFolderMode = 0755;
// A copy is never writable by others, and never set-id.
constexpr mode_t kCopyModeMask = 0755;
constexpr int kTemporaryNameAttempts = 100;

// One checked dependency: the source verified and held open, and where in
// the base its copy goes.
struct Planned {
  platform::VerifiedFile source;
  std::vector<std::string> folders;  // the destination below the base, one name per level
  std::string name;
};

// `text` as a path without "." parts or a trailing separator.
fs::path Normal(const std::string& text) {
  fs::path path = fs::path(text).lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

bool HasDotDot(const std::string& text) {
  const fs::path path(text);
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// `path` == `folder`, or below it; both absolute and normal.
bool Inside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

int OpenFolderAt(int parent, const char* name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder `path` (absolute), opened level by level from "/" without
// passing through a link anywhere.
ScopedFd OpenFolder(const fs::path& path) {
  ScopedFd folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const fs::path& part : path.relative_path()) {
    if (!folder.valid()) break;
    folder.reset(OpenFolderAt(folder.get(), part.c_str()));
  }
  return folder;
}

// The folder `folders` below `base`, never through a link; with `make`,
// missing levels are made. Without it the walk stops, valid, at the first
// missing level. Invalid when a level is a link or no folder.
ScopedFd OpenBelow(int base, const std::vector<std::string>& folders, bool make) {
  ScopedFd folder(fcntl(base, F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : folders) {
    if (!folder.valid()) break;
    int next = OpenFolderAt(folder.get(), name.c_str());
    if (next < 0 && errno == ENOENT) {
      if (!make) break;
      if (mkdirat(folder.get(), name.c_str(), kFolderMode) == 0 || errno == EEXIST)
        next = OpenFolderAt(folder.get(), name.c_str());
    }
    folder.reset(next);
  }
  return folder;
}

// `source` (absolute, or relative to the base) as named in the base: a
// source in `image`, of which the base is a copy, is taken from the copy.
fs::path InBase(const fs::path& base, const fs::path& image, const std::string& source) {
  const fs::path named = Normal(source);
  if (named.is_absolute() && image != base && Inside(named, image))
    return base / named.lexically_relative(image);
  return base / named;
}

bool Plan(int baseFd, const fs::path& base, const fs::path& image,
          const ActionRequest::Dependency& dependency, Planned& planned) {
  if (dependency.folder || HasDotDot(dependency.source) || HasDotDot(dependency.destination))
    return false;
  std::error_code code;
  const fs::path source = fs::canonical(InBase(base, image, dependency.source), code);
  if (code || !Inside(source, base) || source == base) return false;
  // An absolute destination replaces the base.
  const fs::path folder = Normal((base / Normal(dependency.destination)).string());
  if (!Inside(folder, base)) return false;
  for (const fs::path& part : folder.lexically_relative(base))
    if (part != ".") planned.folders.push_back(part.string());
  planned.name = source.filename().string();
  return OpenBelow(baseFd, planned.folders, false).valid() &&
         MakerSignature::Open(source.string(), planned.source);
}

// Writes the bytes of `source` as `name` in `folder`: under a temporary name
// first, flushed, then renamed over whatever had the name (a link there is
// replaced, not followed).
bool WriteCopy(int folder, const std::string& name, int source, mode_t mode) {
  std::string temporary;
  ScopedFd out;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !out.valid(); ++attempt) {
    temporary = "." + name + "." + std::to_string(arc4random());
    out.reset(openat(folder, temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid() && errno != EEXIST) return false;
  }
  bool ok = out.valid();
  char buffer[64 * 1024];
  for (off_t offset = 0; ok;) {
    const ssize_t count = pread(source, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    for (ssize_t written = 0; ok && written < count;) {
      const ssize_t step = write(out.get(), buffer + written, static_cast<size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      ok = step > 0;
      written += step;
    }
    offset += count;
  }
  ok = ok && fchmod(out.get(), mode) == 0 && fsync(out.get()) == 0 && out.Close() &&
       renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
  if (!ok && !temporary.empty()) unlinkat(folder, temporary.c_str(), 0);
  return ok;
}

bool Copy(int baseFd, const Planned& planned) {
  const ScopedFd folder = OpenBelow(baseFd, planned.folders, true);
  struct stat source {
  }, there{};
  if (!folder.valid() || fstat(planned.source.fd(), &source) != 0) return false;
  if (fstatat(folder.get(), planned.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      there.st_dev == source.st_dev && there.st_ino == source.st_ino)
    return true;  // onto itself
  return WriteCopy(folder.get(), planned.name, planned.source.fd(), source.st_mode & kCopyModeMask);
}

}  // namespace

std::string DependencyCopy::BaseFolder(const std::string& executable) {
  const fs::path path = Normal(executable);
  for (fs::path folder = path.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::string name = folder.filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, kBundleSuffix) == 0)
      return folder.parent_path().string();
  }
  return path.parent_path().string();
}

HelperError DependencyCopy::CopyAll(const std::string& executable,
                                    const std::vector<ActionRequest::Dependency>& dependencies,
                                    const std::string& image) {
  if (dependencies.empty()) return HelperError::kNone;
  std::error_code code;
  const fs::path base = fs::canonical(BaseFolder(executable), code);
  if (code || base == base.root_path()) return HelperError::kDependencyRefused;
  const fs::path original = Normal(image);
  const ScopedFd baseFd = OpenFolder(base);
  if (!baseFd.valid()) return HelperError::kDependencyRefused;
  std::vector<Planned> plans(dependencies.size());
  for (size_t i = 0; i < dependencies.size(); ++i)
    if (!Plan(baseFd.get(), base, original, dependencies[i], plans[i]))
      return HelperError::kDependencyRefused;
  for (const Planned& planned : plans)
    if (!Copy(baseFd.get(), planned)) return HelperError::kDependencyCopyFailed;
  return HelperError::kNone;
}
