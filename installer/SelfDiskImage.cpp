/*
 * Locates the mounted volume an app runs from, the disk image file behind that volume, and a
 * ProductDetails string stored in that image's property list. FindVolume scans the mapped /Volumes
 * folder for a removable volume holding the app. ImagePathForVolume asks hdiutil for the image
 * mounted there. ReadProductDetails follows the image's trailing block to the property list and
 * cuts the string out. ContentsEqual compares two paths by type and content, recursing through
 * folders; on newer systems it is used to recognise the app on a volume.
 */
#include "installer/SelfDiskImage.h"

#include <dirent.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/FileContent.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/PropertyList.h"
#include "foundation/utils/RootPath.h"
#include "platform/facts/PlatformFacts.h"
#include "platform/posix/RegularFile.h"

namespace {

using KIVOUtils::ScopedFd;

// The trailer is the file's last 512 bytes. The property list's offset and length are big-endian
// 64-bit values at bytes 216 and 224 of it. Files are compared in 64 KiB blocks.
constexpr size_t kTrailerLength = 512;
constexpr size_t kPlistOffsetAt = 216;
constexpr size_t kPlistLengthAt = 224;
constexpr size_t kCompareBlock = 64 * 1024;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A lone "/" is kept; "/Volumes/X//" becomes "/Volumes/X".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string LastComponent(const std::string& path) {
  const std::string trimmed = WithoutTrailingSlashes(path);
  const size_t slash = trimmed.rfind('/');
  // "/Volumes/X/App.app/" gives "App.app", and a path with no slash comes back whole.
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Reads exactly `length` bytes at `offset`.
bool ReadExactly(int fd, char* out, size_t length, uint64_t offset) {
  // pread leaves the file position alone and may return fewer bytes, so the loop advances the
  // buffer and offset. EINTR is retried; end of file or an error gives false.
  while (length > 0) {
    const ssize_t count = pread(fd, out, length, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    out += count;
    length -= static_cast<size_t>(count);
    offset += static_cast<uint64_t>(count);
  }
  return true;
}

uint64_t BigEndian64(const unsigned char* bytes) {
  uint64_t value = 0;
  // The most significant byte comes first: bytes 00 … 01 00 give 256.
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

// The property list the trailer points at; false when the file has no
// trailer or the trailer points outside the file.
bool ReadPropertyList(int fd, std::string& plist) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size < kTrailerLength) return false;
  unsigned char trailer[kTrailerLength];
  if (!ReadExactly(fd, reinterpret_cast<char*>(trailer), kTrailerLength, size - kTrailerLength))
    return false;
  const uint64_t offset = BigEndian64(trailer + kPlistOffsetAt);
  const uint64_t length = BigEndian64(trailer + kPlistLengthAt);
  // The test is written as length > size - offset, so offset + length is never formed and cannot
  // wrap. The cap bounds the allocation below. For example, size 1000, offset 900 and length 200
  // fail because 200 > 100.
  if (offset > size || length > size - offset || length > SelfDiskImage::kMaxPlistLength)
    return false;
  plist.assign(static_cast<size_t>(length), '\0');
  return ReadExactly(fd, plist.data(), plist.size(), offset);
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  // readdir gives no fixed order, so sorting lets two folders' name lists compare as equal and
  // makes volumes be scanned in name order.
  std::sort(names.begin(), names.end());
  return names;
}

// Both were regular files when looked at; one swapped for a link or a pipe
// since then compares unequal instead of being followed or waited on.
bool FilesEqual(const std::string& first, const std::string& second, uint64_t size) {
  const ScopedFd a = platform::OpenRegularFile(first, platform::FinalLink::kRefuse);
  const ScopedFd b = platform::OpenRegularFile(second, platform::FinalLink::kRefuse);
  if (!a.valid() || !b.valid()) return false;
  std::vector<char> left(kCompareBlock), right(kCompareBlock);
  // Blocks at the same offset are compared in turn; a 150 KiB file is read as 64, 64 and 22 KiB. A
  // file that shrank since lstat makes ReadExactly fail, so the result is false.
  for (uint64_t offset = 0; offset < size;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size - offset));
    if (!ReadExactly(a.get(), left.data(), length, offset) ||
        !ReadExactly(b.get(), right.data(), length, offset) ||
        std::memcmp(left.data(), right.data(), length) != 0)
      return false;
    offset += length;
  }
  return true;
}

bool LinksEqual(const std::string& first, const std::string& second) {
  std::vector<char> left(PATH_MAX), right(PATH_MAX);
  const ssize_t a = readlink(first.c_str(), left.data(), left.size());
  const ssize_t b = readlink(second.c_str(), right.data(), right.size());
  // readlink does not add a terminator, so the byte counts are compared first. Because a == b and
  // a is non-negative, a failed read of either link gives false.
  return a >= 0 && a == b && std::memcmp(left.data(), right.data(), static_cast<size_t>(a)) == 0;
}

bool FoldersEqual(const std::string& first, const std::string& second) {
  // Both lists are sorted, so the same names in any directory order compare equal. Each child is
  // then compared with ContentsEqual, recursing into subfolders.
  const std::vector<std::string> names = FolderNames(first);
  if (names != FolderNames(second)) return false;
  for (const std::string& name : names)
    if (!SelfDiskImage::ContentsEqual(first + "/" + name, second + "/" + name)) return false;
  return true;
}

// The member's text; "" when it is missing or no text.
std::string StringMember(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : "";
}

// The volume `volumePath` (with a "/" at its end) matches `appPath`.
bool VolumeHoldsApp(const std::string& appPath, const std::string& volumePath, bool before12) {
  // Before 12 the app must lie under the volume's path. From 12, the volume's entry with the app's
  // own last component is compared by content instead.
  if (before12) return StartsWith(appPath, volumePath);
  return SelfDiskImage::ContentsEqual(appPath, volumePath + LastComponent(appPath));
}

}  // namespace

bool SelfDiskImage::FindVolume(const std::string& appPath, std::string& volumePath) {
  const std::string volumes = KIVOUtils::RootPath::Map("/Volumes");
  KIVOUtils::OSUtils::OSVersion version;
  // A failed version read counts as 12 or later.
  const bool before12 = KIVOUtils::OSUtils::GetCurrentOSVersion(version) && version.minor < 12;
  // Before 12, an app outside the volumes folder cannot be on any volume, so the scan is skipped.
  if (before12 && !StartsWith(appPath, volumes)) return false;
  for (const std::string& name : FolderNames(volumes)) {
    const std::string candidate = volumes + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!VolumeHoldsApp(appPath, candidate + "/", before12)) continue;
    // The first volume holding the app decides the answer. If it is not removable the search ends
    // with false instead of going on.
    if (!platform::PlatformFacts::Volume(candidate).removable) return false;
    volumePath = candidate;
    return true;
  }
  return false;
}

bool SelfDiskImage::ImagePathForVolume(const std::string& volumePath, std::string& imagePath) {
  int status = 0;
  std::string output;
  Json::Value info;
  if (!KIVOUtils::ChildProcess::Run(KIVOUtils::RootPath::Map("/usr/bin/hdiutil"),
                                    {"info", "-plist"}, status, &output) ||
      !KIVOUtils::PropertyList::Parse(output, info) || !info.isObject() ||
      !info["images"].isArray())
    return false;
  // A volume matches on its mount point or device entry, with trailing slashes removed on both
  // sides.
  const std::string wanted = WithoutTrailingSlashes(volumePath);
  for (const Json::Value& image : info["images"]) {
    if (!image.isObject() || !image["system-entities"].isArray()) continue;
    for (const Json::Value& entity : image["system-entities"]) {
      if (!entity.isObject()) continue;
      const std::string mountPoint = WithoutTrailingSlashes(StringMember(entity, "mount-point"));
      if (mountPoint != wanted && StringMember(entity, "dev-entry") != wanted) continue;
      imagePath = StringMember(image, "image-path");
      // The first matching entity ends the search, and an image without a path gives false.
      return !imagePath.empty();
    }
  }
  return false;
}

SelfDiskImage::ReadResult SelfDiskImage::ReadProductDetails(const std::string& imagePath,
                                                            std::string& base64) {
  const ScopedFd fd = platform::OpenRegularFile(imagePath);
  if (!fd.valid()) return ReadResult::kUnreadable;
  std::string plist;
  if (!ReadPropertyList(fd.get(), plist)) return ReadResult::kNoData;
  const std::string key = "<key>ProductDetails</key>";
  const std::string open = "<string>";
  const size_t keyAt = plist.find(key);
  // Each step searches only after the previous match, and npos carries through, so a missing key,
  // opening tag or closing tag all give kNoData. The text between the tags is returned as it
  // stands, without decoding.
  const size_t openAt = keyAt == std::string::npos ? keyAt : plist.find(open, keyAt + key.size());
  const size_t start = openAt == std::string::npos ? openAt : openAt + open.size();
  const size_t end = start == std::string::npos ? start : plist.find("</string>", start);
  if (end == std::string::npos) return ReadResult::kNoData;
  base64 = plist.substr(start, end - start);
  return ReadResult::kFound;
}

bool SelfDiskImage::ContentsEqual(const std::string& first, const std::string& second) {
  struct stat a {
  }, b{};
  // lstat is used, so links are compared as links and never followed.
  if (lstat(first.c_str(), &a) != 0 || lstat(second.c_str(), &b) != 0) return false;
  // Paths on the same device and inode are the same file, so they are equal without reading.
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
  if (S_ISREG(a.st_mode))
    return a.st_size == b.st_size && FilesEqual(first, second, static_cast<uint64_t>(a.st_size));
  if (S_ISLNK(a.st_mode)) return LinksEqual(first, second);
  if (S_ISDIR(a.st_mode)) return FoldersEqual(first, second);
  // Any other type, such as a device, pipe or socket, is never equal, even to one of its own kind.
  return false;
}
