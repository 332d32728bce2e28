/*
 * Carries out the setup tool's run. Run checks the two arguments, ReadDriver parses and validates
 * the driver description, and Install copies the payload into a fresh staging folder inside the
 * mapped applications folder; Commit then renames that folder into place. The copy walks through
 * descriptors opened relative to their parent, never following links, so a link or special file
 * ends it with kBadPayload. Once the staging folder exists, any failure removes it, so no partial
 * copy stays beside an installed product.
 */
#include "peers/setup-tool/ProductSetup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StagingName.h"
#include "foundation/utils/XMLParser.h"

namespace setup_tool {

namespace {

using KIVOUtils::FolderWalk;
using platform::ScopedFd;

constexpr char kInstallArgument[] = "--install=1";
constexpr char kDriverArgument[] = "--driverXML=";
constexpr char kApplications[] = "/Applications";
constexpr char kStagingPrefix[] = ".setup-";
// A driver description is a few hundred bytes.
constexpr size_t kDriverLimit = 1u << 20;
// Deeper payloads are refused rather than walked without end.
constexpr int kMaxDepth = 64;
constexpr size_t kCopyBlockSize = 64 * 1024;
// Copied files and folders keep their owner's bits and everyone's read and
// execute bits: never a set-id bit, never writable by others.
constexpr mode_t kModeMask = 0755;

// Reads errno when it is called, so it must come before any other call that could overwrite errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Accepts one folder entry name only: not empty, at most 255 bytes, not "." or "..", and no '/' or
// NUL. So "../etc" fails, and the name cannot lead out of the folder it is joined to.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The unsigned char parameter keeps bytes above 127 from reaching isalnum as negative values.
bool IsCode(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Only the characters are checked, not their arrangement, so "2..1" passes.
bool IsVersion(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) != 0 || c == '.';
  });
}

// The names in the open folder `folder`, sorted, without "." and "..".
bool ListFolder(int folder, std::vector<std::string>& names) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and the caller's `folder` stays open.
  const int listed = dup(folder);
  if (listed < 0) return false;
  DIR* dir = fdopendir(listed);
  if (dir == nullptr) {
    close(listed);
    return false;
  }
  // The duplicate shares its read position with `folder`, so without the rewind a folder read
  // earlier would be listed from where that read stopped.
  rewinddir(dir);
  // readdir returns null both at the end and on an error; only errno tells the two apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool complete = errno == 0;
  closedir(dir);
  // Sorting makes the copy order, and with it which fault is reported first, independent of the
  // order the folder returns.
  std::sort(names.begin(), names.end());
  return complete;
}

int CopyFile(int from, int to, const std::string& name, const std::string& shown,
             std::string& message) {
  const ScopedFd source = FolderWalk::OpenFile(from, name, O_RDONLY, 0);
  if (!source.valid()) {
    message = Errno("Cannot read " + shown);
    // These open errors are put down to the payload's own entries, such as a link, a folder or a
    // file with more than one link, rather than to the install.
    return errno == ELOOP || errno == EINVAL || errno == EMLINK || errno == EISDIR ? kBadPayload
                                                                                   : kInstallFailed;
  }
  struct stat info {};
  if (fstat(source.get(), &info) != 0) {
    message = Errno("Cannot read " + shown);
    return kInstallFailed;
  }
  // O_EXCL fails on anything already at the name, a link included, so the copy never writes
  // through an existing entry. Mode 0600 keeps the file private until its final mode is set.
  const ScopedFd target(
      openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target.valid() || !KIVOUtils::CopyAllBytes(source.get(), target.get(), kCopyBlockSize) ||
      fchmod(target.get(), info.st_mode & kModeMask) != 0) {
    message = Errno("Cannot copy " + shown);
    return kInstallFailed;
  }
  return kInstalled;
}

// Copies what the open folder `from` holds into the open folder `to`.
int CopyTree(int from, int to, const std::string& shown, int depth, std::string& message) {
  // The payload root is depth 0, so folders down to depth 64 are copied and one at depth 65 is
  // refused.
  if (depth > kMaxDepth) {
    message = "The payload is nested too deeply at " + shown;
    return kBadPayload;
  }
  std::vector<std::string> names;
  if (!ListFolder(from, names)) {
    message = Errno("Cannot list " + shown);
    return kInstallFailed;
  }
  for (const std::string& name : names) {
    const std::string path = shown + "/" + name;
    struct stat info {};
    // Without following links, a link is reported as a link and falls to the last branch as
    // kBadPayload.
    if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      message = Errno("Cannot read " + path);
      return kInstallFailed;
    }
    int result = kInstalled;
    if (S_ISREG(info.st_mode)) {
      result = CopyFile(from, to, name, path, message);
    } else if (S_ISDIR(info.st_mode)) {
      // The entry is opened again without following links because it could have become a link
      // since fstatat. That case surfaces as ELOOP or ENOTDIR, which counts as a payload fault.
      const ScopedFd source(
          openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!source.valid()) {
        message = Errno("Cannot open " + path);
        return errno == ELOOP || errno == ENOTDIR ? kBadPayload : kInstallFailed;
      }
      // The copy stays owner-only while it is filled. Its own mode is set after its contents, so a
      // source folder without the owner's write bit still receives its files.
      if (mkdirat(to, name.c_str(), 0700) != 0) {
        message = Errno("Cannot make " + path);
        return kInstallFailed;
      }
      const ScopedFd target(
          openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!target.valid()) {
        message = Errno("Cannot open the copy of " + path);
        return kInstallFailed;
      }
      result = CopyTree(source.get(), target.get(), path, depth + 1, message);
      if (result == kInstalled && fchmod(target.get(), info.st_mode & kModeMask) != 0) {
        message = Errno("Cannot set the mode of " + path);
        result = kInstallFailed;
      }
    } else {
      message = path + " is neither a file nor a folder";
      result = kBadPayload;
    }
    // The first failure ends the walk, and `message` keeps its text.
    if (result != kInstalled) return result;
  }
  return kInstalled;
}

// A fresh staging name for `name` in the folder `folder`.
std::string StagingNameFor(const std::string& folder, const std::string& name) {
  // Only the last component is kept because callers use the name relative to the applications
  // folder's descriptor.
  return std::filesystem::path(KIVOUtils::StagingName::Beside(folder + "/" + name, kStagingPrefix))
      .filename()
      .string();
}

// Puts the staged copy at `name` in `folder`, an earlier copy there going
// whole.
int Commit(const std::string& folder, int applications, const std::string& staging,
           const std::string& name, std::string& message) {
  struct stat info {};
  // Any kind of entry at the name counts as an earlier copy, and a link there is not followed.
  const bool earlier = fstatat(applications, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string aside = StagingNameFor(folder, name);
  // The earlier copy is moved aside, not removed, so it can be put back if the next rename fails.
  if (earlier && renameat(applications, name.c_str(), applications, aside.c_str()) != 0) {
    message = Errno("Cannot move the earlier " + name + " aside");
    return kInstallFailed;
  }
  if (renameat(applications, staging.c_str(), applications, name.c_str()) != 0) {
    message = Errno("Cannot put " + name + " in place");
    // Best effort only; the failure that is returned is the rename above.
    if (earlier) (void)renameat(applications, aside.c_str(), applications, name.c_str());
    return kInstallFailed;
  }
  // The new copy is already in place, so a failure to remove the old one is ignored.
  if (earlier) (void)FolderWalk::RemoveTree(applications, aside);
  return kInstalled;
}

}  // namespace

// The second argument needs at least one character after "--driverXML=", and that character must
// be '/'. So "--driverXML=" alone and "--driverXML=copy/..." both give kBadArguments.
int ProductSetup::Run(const std::vector<std::string>& arguments, std::string& message) {
  const size_t prefix = std::strlen(kDriverArgument);
  if (arguments.size() != 2 || arguments[0] != kInstallArgument ||
      arguments[1].compare(0, prefix, kDriverArgument) != 0 || arguments[1].size() <= prefix ||
      arguments[1][prefix] != '/') {
    message = "usage: Setup --install=1 --driverXML=<absolute path>";
    return kBadArguments;
  }
  Driver driver;
  const int read = ReadDriver(arguments[1].substr(prefix), driver, message);
  return read != kInstalled ? read : Install(driver, message);
}

int ProductSetup::ReadDriver(const std::string& path, Driver& driver, std::string& message) {
  std::string text;
  // The description is read up to 1 MiB, and it must not be a link itself.
  if (!KIVOUtils::ReadFileContent(path, kDriverLimit, text, message, KIVOUtils::FinalLink::kRefuse))
    return kBadDriver;
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(text)) {
    message = path + " is not XML";
    return kBadDriver;
  }
  std::string payload;
  (void)document.stringValueForXQuery("/DriverInfo/ProductInfo/SAPCode", driver.sapCode);
  (void)document.stringValueForXQuery("/DriverInfo/ProductInfo/Version", driver.version);
  (void)document.stringValueForXQuery("/DriverInfo/ProductInfo/InstallDir", driver.installDir);
  (void)document.stringValueForXQuery("/DriverInfo/Payload", payload);
  // The query results are ignored; a field left empty fails these checks.
  if (!IsCode(driver.sapCode) || !IsVersion(driver.version) || !IsPlainName(driver.installDir) ||
      !IsPlainName(payload)) {
    message = path +
              " needs a product code, a version, and plain names for the install folder"
              " and the payload";
    return kBadDriver;
  }
  // The payload is a name inside the description's folder: "/r/copy/products/QSKT/Driver.xml" with
  // "payload" gives "/r/copy/products/QSKT/payload".
  driver.payload = path.substr(0, path.rfind('/') + 1) + payload;
  return kInstalled;
}

int ProductSetup::Install(const Driver& driver, std::string& message) {
  const ScopedFd payload = FolderWalk::Open(driver.payload);
  if (!payload.valid()) {
    message = Errno("Cannot open the payload " + driver.payload);
    return kBadPayload;
  }
  const std::string folder = KIVOUtils::RootPath::Map(kApplications);
  const ScopedFd applications = FolderWalk::Make(folder, 0755, std::nullopt);
  if (!applications.valid()) {
    message = Errno(std::string("Cannot open ") + kApplications);
    return kInstallFailed;
  }
  // What a killed run left goes first.
  (void)KIVOUtils::StagingName::RemoveStale(folder, kStagingPrefix);
  const std::string staging = StagingNameFor(folder, driver.installDir);
  if (mkdirat(applications.get(), staging.c_str(), 0700) != 0) {
    message = Errno("Cannot make " + staging);
    return kInstallFailed;
  }
  const ScopedFd target(
      openat(applications.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The walk starts at depth 0, and messages show paths under the payload's full path.
  int result = target.valid() ? CopyTree(payload.get(), target.get(), driver.payload, 0, message)
                              : kInstallFailed;
  // CopyTree did not run, so the message is set here from openat's errno.
  if (!target.valid()) message = Errno("Cannot open " + staging);
  // The staging folder's own mode is 0755 whatever the payload root's mode is.
  if (result == kInstalled && fchmod(target.get(), 0755) != 0) {
    message = Errno("Cannot set the mode of " + staging);
    result = kInstallFailed;
  }
  if (result == kInstalled)
    result = Commit(folder, applications.get(), staging, driver.installDir, message);
  // This also covers a failed Commit, which has already restored any earlier copy itself.
  if (result != kInstalled) (void)FolderWalk::RemoveTree(applications.get(), staging);
  return result;
}

}  // namespace setup_tool
