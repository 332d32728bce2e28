#include "platform/imageseal/PrivateImageCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/imageseal/ImageSeal.h"
#include "platform/imageseal/Sha256.h"
#include "platform/posix/ScopedFd.h"

namespace platform {
namespace {

using Outcome = PrivateImageCopy::Outcome;
using Result = PrivateImageCopy::Result;

// Root's copy is never set-id, nor writable by group or others.
constexpr mode_t kModeMask = 0755;
constexpr mode_t kListMode = 0644;
constexpr mode_t kPrivateMode = 0700;
constexpr size_t kBlock = 1 << 20;
// A signature file is a certificate chain and a signature: a few kilobytes.
constexpr size_t kMaxSignatureLength = 1 << 20;
// What a copy leaves free on its disk, which every user shares: a twentieth
// of it, as a file system keeps back for root, but at most this much.
constexpr uint64_t kMostKeptFree = uint64_t{1} << 30;

std::string ErrnoText() { return std::generic_category().message(errno); }

Outcome Fail(Result result, std::string detail) { return {result, std::move(detail)}; }

std::vector<std::string> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < relative.size()) {
    const size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The folder `relative` below the open folder `top`, never through a link.
ScopedFd OpenBelow(int top, const std::string& relative) {
  ScopedFd folder(fcntl(top, F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : Parts(relative)) {
    if (!folder.valid()) break;
    folder.reset(
        openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// The regular file `name` in `folder` opened for reading: first as a bare
// reference, which neither waits on a pipe nor opens a device, then through
// it once it is known to be a regular file. Invalid otherwise.
ScopedFd OpenRegularAt(int folder, const std::string& name) {
  const ScopedFd reference(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!reference.valid() || fstat(reference.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return ScopedFd();
  const std::string self = "/proc/self/fd/" + std::to_string(reference.get());
  return ScopedFd(open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Reads the whole file, at most `most` bytes; false when it is longer or unreadable.
bool ReadAll(int fd, size_t most, std::string& bytes) {
  bytes.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    bytes.append(buffer, static_cast<size_t>(count));
    if (bytes.size() > most) return false;
  }
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t count = write(fd, bytes, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

// A new file `name` in `folder` holding `bytes`, with `mode`.
bool WriteNew(int folder, const std::string& name, const std::string& bytes, mode_t mode) {
  const ScopedFd out(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return out.valid() && WriteAll(out.get(), bytes.data(), bytes.size()) &&
         fchmod(out.get(), mode) == 0;
}

// Makes the folder `name` in `folder`, or takes the one made there before.
ScopedFd MakeFolder(int folder, const std::string& name, mode_t mode, bool madeBefore) {
  if (!madeBefore && mkdirat(folder, name.c_str(), kPrivateMode) != 0) return ScopedFd();
  ScopedFd made(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid() || fchmod(made.get(), mode) != 0) return ScopedFd();
  return made;
}

// One copy under way: the image and the copy open, and the folders of the
// entry last copied, which the next entry most often shares.
class Copier {
 public:
  Copier(int image, int copy) : image_(image), copy_(copy) {}

  Outcome copy(const ImageSeal::Entry& entry, bool madeBefore) {
    const size_t slash = entry.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : entry.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    if (!openParents(parent)) return Fail(Result::kDiffers, entry.path);
    switch (entry.kind) {
      case ImageSeal::Kind::kFolder:
        return copyFolder(entry, name, madeBefore);
      case ImageSeal::Kind::kFile:
        return copyFile(entry, name);
      case ImageSeal::Kind::kLink:
        return copyLink(entry, name);
    }
    return Fail(Result::kFailed, entry.path);
  }

 private:
  bool openParents(const std::string& parent) {
    if (!source_.valid() || parent != parent_) {
      source_ = OpenBelow(image_, parent);
      target_ = OpenBelow(copy_, parent);
      parent_ = parent;
    }
    return source_.valid() && target_.valid();
  }

  Outcome copyFolder(const ImageSeal::Entry& entry, const std::string& name, bool madeBefore) {
    struct stat info {};
    if (fstatat(source_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode))
      return Fail(Result::kDiffers, entry.path);
    if (!MakeFolder(target_.get(), name, entry.mode & kModeMask, madeBefore).valid())
      return Fail(Result::kFailed, entry.path + ": " + ErrnoText());
    return {Result::kMade, ""};
  }

  // The digest is taken of the bytes as they go into the copy, which only
  // root can change: it is the copy's digest, not the image's.
  Outcome copyFile(const ImageSeal::Entry& entry, const std::string& name) {
    const ScopedFd in = OpenRegularAt(source_.get(), name);
    if (!in.valid()) return Fail(Result::kDiffers, entry.path);
    const ScopedFd out(openat(target_.get(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return Fail(Result::kFailed, entry.path + ": " + ErrnoText());
    buffer_.resize(kBlock);
    Sha256 digest;
    uint64_t copied = 0;
    for (;;) {
      const ssize_t count = read(in.get(), buffer_.data(), buffer_.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return Fail(Result::kDiffers, entry.path + ": " + ErrnoText());
      if (count == 0) break;
      // A file grown past its listed size is not copied on to its end.
      copied += static_cast<uint64_t>(count);
      if (copied > entry.size) return Fail(Result::kDiffers, entry.path);
      if (!WriteAll(out.get(), buffer_.data(), static_cast<size_t>(count)))
        return Fail(Result::kFailed, entry.path + ": " + ErrnoText());
      digest.Add(buffer_.data(), static_cast<size_t>(count));
    }
    if (fchmod(out.get(), entry.mode & kModeMask) != 0)
      return Fail(Result::kFailed, entry.path + ": " + ErrnoText());
    if (copied != entry.size || digest.Hex() != entry.sha256)
      return Fail(Result::kDiffers, entry.path);
    return {Result::kMade, ""};
  }

  Outcome copyLink(const ImageSeal::Entry& entry, const std::string& name) {
    char target[PATH_MAX];
    const ssize_t length = readlinkat(source_.get(), name.c_str(), target, sizeof target);
    if (length < 0 || std::string(target, static_cast<size_t>(length)) != entry.target)
      return Fail(Result::kDiffers, entry.path);
    if (symlinkat(entry.target.c_str(), target_.get(), name.c_str()) != 0)
      return Fail(Result::kFailed, entry.path + ": " + ErrnoText());
    return {Result::kMade, ""};
  }

  const int image_;
  const int copy_;
  std::string parent_;
  ScopedFd source_, target_;
  std::vector<char> buffer_;
};

// Reads the list and its signature from the image and writes them into the
// copy's bundle, made for them; `list` is the list's text.
Outcome CopySeal(int image, int copy, const std::string& bundleName, std::string& list) {
  const std::string listPath = ImageSeal::ListPath(bundleName);
  const size_t slash = listPath.rfind('/');
  const std::string folder = listPath.substr(0, slash);
  const std::string listName = listPath.substr(slash + 1);
  const std::string signatureName = listName + ".sig";
  const ScopedFd source = OpenBelow(image, folder);
  const ScopedFd listFile = source.valid() ? OpenRegularAt(source.get(), listName) : ScopedFd();
  const ScopedFd signatureFile =
      source.valid() ? OpenRegularAt(source.get(), signatureName) : ScopedFd();
  std::string signature;
  if (!listFile.valid() || !signatureFile.valid())
    return Fail(Result::kNoSeal, "no seal at " + listPath);
  if (!ReadAll(listFile.get(), ImageSeal::kMaxListLength, list) ||
      !ReadAll(signatureFile.get(), kMaxSignatureLength, signature))
    return Fail(Result::kSealRefused, "the seal cannot be read");
  ScopedFd target(fcntl(copy, F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : Parts(folder)) {
    if (!target.valid()) break;
    target = MakeFolder(target.get(), part, kPrivateMode, false);
  }
  if (!target.valid() || !WriteNew(target.get(), listName, list, kListMode) ||
      !WriteNew(target.get(), signatureName, signature, kListMode))
    return Fail(Result::kFailed, "cannot write the seal: " + ErrnoText());
  return {Result::kMade, ""};
}

// Whether the entries fit on the disk of the folder open as `copy` and leave
// the room kept free, each counted as the whole blocks of its bytes and one
// block more; else `detail` says why not.
bool Fits(int copy, const std::vector<ImageSeal::Entry>& entries, std::string& detail) {
  struct statvfs disk {};
  if (fstatvfs(copy, &disk) != 0 || disk.f_frsize == 0) {
    detail = "cannot tell the room for the copy: " + ErrnoText();
    return false;
  }
  const uint64_t block = disk.f_frsize;
  uint64_t needed = 0;
  for (const ImageSeal::Entry& entry : entries)
    needed += block + (entry.kind == ImageSeal::Kind::kFile ? entry.size / block * block : 0);
  const uint64_t free = uint64_t{disk.f_bavail} * block;
  const uint64_t keptFree = std::min(uint64_t{disk.f_blocks} * block / 20, kMostKeptFree);
  if (needed <= free && free - needed >= keptFree) return true;
  detail = "no room for the copy: it needs " + std::to_string(needed) + " bytes and keeps " +
           std::to_string(keptFree) + " free, of " + std::to_string(free) + " free";
  return false;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Outcome CopyInto(int image, int copy, const std::string& copyPath, const std::string& bundleName,
                 const PrivateImageCopy::SealCheck& sealCheck) {
  std::string list;
  const Outcome seal = CopySeal(image, copy, bundleName, list);
  if (seal.result != Result::kMade) return seal;
  if (!sealCheck(copyPath + "/" + ImageSeal::ListPath(bundleName)))
    return Fail(Result::kSealRefused, "the seal is not the maker's");
  std::vector<ImageSeal::Entry> entries;
  if (!ImageSeal::Parse(list, entries)) return Fail(Result::kSealRefused, "the seal is no list");
  std::string room;
  if (!Fits(copy, entries, room)) return Fail(Result::kFailed, room);
  // The seal's folders, made for it before the list was read.
  const std::string bundle = bundleName;
  const std::string contents = bundleName + "/Contents";
  Copier copier(image, copy);
  for (const ImageSeal::Entry& entry : entries) {
    if (entry.path == ImageSeal::ListPath(bundleName) ||
        entry.path == ImageSeal::SignaturePath(bundleName))
      return Fail(Result::kSealRefused, "the seal lists itself");
    const bool sealFolder = entry.path == bundle || entry.path == contents;
    if (sealFolder && entry.kind != ImageSeal::Kind::kFolder)
      return Fail(Result::kSealRefused, "the seal lists " + entry.path + " as no folder");
    const Outcome copied = copier.copy(entry, sealFolder);
    if (copied.result != Result::kMade) return copied;
  }
  return {Result::kMade, ""};
}

}  // namespace

Outcome PrivateImageCopy::Make(const std::string& image, const std::string& bundleName,
                               const std::string& copy, const SealCheck& sealCheck) {
  if (!PlainName(bundleName)) return Fail(Result::kNoSeal, "no bundle named " + bundleName);
  const ScopedFd source(open(image.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return Fail(Result::kNoSeal, "cannot open " + image + ": " + ErrnoText());
  if (mkdir(copy.c_str(), kPrivateMode) != 0)
    return Fail(Result::kFailed, "cannot make " + copy + ": " + ErrnoText());
  const ScopedFd target(open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Outcome outcome = target.valid() && fchmod(target.get(), kPrivateMode) == 0
                        ? CopyInto(source.get(), target.get(), copy, bundleName, sealCheck)
                        : Fail(Result::kFailed, "cannot open " + copy + ": " + ErrnoText());
  if (outcome.result != Result::kMade) {
    std::error_code ignored;
    std::filesystem::remove_all(copy, ignored);
  }
  return outcome;
}

}  // namespace platform
