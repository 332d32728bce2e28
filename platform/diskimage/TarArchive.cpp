#include "platform/diskimage/TarArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "platform/diskimage/DescriptorIO.h"
#include "platform/posix/RegularFile.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using fileio::ErrnoFailure;
using fileio::ReadAt;
using fileio::WriteAll;
using SourceEntry = TarArchive::SourceEntry;

constexpr size_t kBlock = TarArchive::kBlockSize;
constexpr size_t kCopyChunk = 64 * 1024;
constexpr int kMaxLinkHops = 40;

// A POSIX ustar header block; numbers are octal text.
struct UstarHeader {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char checksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];    // "ustar\0"
  char version[2];  // "00"
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
  char pad[12];
};
static_assert(sizeof(UstarHeader) == kBlock, "a ustar header is one block");

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

bool ReadLink(const std::string& path, std::string& target) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(length));
  return true;
}

// Follows the link `linkRelative` below `root` step by step as the kernel
// would, through any further links, and answers false when a step leaves
// `root` (an absolute target, ".." past the top) or the links loop. Missing
// components count as folders, so a dangling link is judged by its text.
bool LinkStaysInside(const std::string& root, const std::string& linkRelative) {
  std::vector<std::string> resolved;
  std::deque<std::string> pending;
  for (auto& part : SplitPath(linkRelative)) pending.push_back(part);
  int hops = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string path = root + "/" + JoinPath(resolved);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    std::string target;
    if (++hops > kMaxLinkHops || !ReadLink(path, target) || target.empty() || target[0] == '/')
      return false;
    resolved.pop_back();
    const auto parts = SplitPath(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return true;
}

std::string Refused(const std::string& name, const std::string& why) {
  return "Refused archive entry \"" + name + "\": " + why;
}

// Octal text of `width` - 1 digits and a NUL; false when the value needs more.
bool PutOctal(char* field, size_t width, uint64_t value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                                   static_cast<unsigned long long>(value));
  if (length < 0 || static_cast<size_t>(length) > width - 1) return false;
  std::memcpy(field, text, static_cast<size_t>(length) + 1);
  return true;
}

// Octal digits, optionally between blanks and NULs; false for anything else.
bool ParseOctal(const char* field, size_t width, uint64_t& value) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, any = true) {
    if (value > (UINT64_MAX >> 3)) return false;
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return false;
  return any;
}

uint64_t HeaderChecksum(const UstarHeader& header) {
  UstarHeader copy = header;
  std::memset(copy.checksum, ' ', sizeof copy.checksum);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&copy);
  uint64_t sum = 0;
  for (size_t i = 0; i < sizeof copy; ++i) sum += bytes[i];
  return sum;
}

// Stores `name` in the name field, or split at a "/" across prefix and name.
bool PutName(UstarHeader& header, const std::string& name) {
  if (name.size() <= sizeof header.name) {
    std::memcpy(header.name, name.data(), name.size());
    return true;
  }
  for (size_t slash = name.find('/'); slash != std::string::npos && slash <= sizeof header.prefix;
       slash = name.find('/', slash + 1)) {
    if (slash == 0 || name.size() - slash - 1 > sizeof header.name) continue;
    std::memcpy(header.prefix, name.data(), slash);
    std::memcpy(header.name, name.data() + slash + 1, name.size() - slash - 1);
    return true;
  }
  return false;
}

std::string Field(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

std::string EntryName(const UstarHeader& header) {
  const std::string name = Field(header.name, sizeof header.name);
  const std::string prefix = Field(header.prefix, sizeof header.prefix);
  return prefix.empty() ? name : prefix + "/" + name;
}

bool DescribeEntry(const std::string& root, const std::string& relative, SourceEntry& entry,
                   std::string& error) {
  const std::string path = root + "/" + relative;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    error = ErrnoFailure("read", path);
    return false;
  }
  entry.relative = relative;
  entry.mode = info.st_mode & 0777;
  entry.mtime = std::max<int64_t>(info.st_mtime, 0);
  if (S_ISDIR(info.st_mode)) {
    entry.type = '5';
  } else if (S_ISREG(info.st_mode)) {
    entry.size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISLNK(info.st_mode)) {
    entry.type = '2';
    if (!ReadLink(path, entry.linkTarget) || !LinkStaysInside(root, relative)) {
      error = "Failed to add " + path + ": the link leads outside the folder";
      return false;
    }
  } else {
    error = "Failed to add " + path + ": it is not a file, folder or link";
    return false;
  }
  return true;
}

// The items below `root`, sorted so that every folder comes before its content.
bool CollectEntries(const std::string& root, std::vector<SourceEntry>& entries,
                    std::string& error) {
  struct stat info;
  if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "Failed to read folder " + root + ": it is not a folder";
    return false;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    SourceEntry entry;
    if (!DescribeEntry(root, it->path().lexically_relative(root).generic_string(), entry, error))
      return false;
    entries.push_back(entry);
  }
  if (ec) {
    error = "Failed to read folder " + root + ": " + ec.message();
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.relative < b.relative; });
  return true;
}

bool MakeHeader(const SourceEntry& entry, UstarHeader& header, std::string& error) {
  header = UstarHeader{};
  const std::string name = entry.relative + (entry.type == '5' ? "/" : "");
  if (!PutName(header, name) || entry.linkTarget.size() > sizeof header.linkname) {
    error = "Failed to add " + entry.relative + ": its name is too long for the archive";
    return false;
  }
  if (!PutOctal(header.size, sizeof header.size, entry.size)) {
    error = "Failed to add " + entry.relative + ": it is too large for the archive";
    return false;
  }
  PutOctal(header.mode, sizeof header.mode, entry.mode);
  PutOctal(header.uid, sizeof header.uid, 0);
  PutOctal(header.gid, sizeof header.gid, 0);
  if (!PutOctal(header.mtime, sizeof header.mtime, static_cast<uint64_t>(entry.mtime)))
    PutOctal(header.mtime, sizeof header.mtime, 0);
  header.typeflag = entry.type;
  std::memcpy(header.linkname, entry.linkTarget.data(), entry.linkTarget.size());
  std::memcpy(header.magic, "ustar", 6);
  std::memcpy(header.version, "00", 2);
  PutOctal(header.checksum, sizeof header.checksum - 1, HeaderChecksum(header));
  header.checksum[sizeof header.checksum - 1] = ' ';
  return true;
}

bool AppendEntry(const TarArchive::Sink& sink, const std::string& root, const SourceEntry& entry,
                 std::string& error) {
  UstarHeader header;
  if (!MakeHeader(entry, header, error)) return false;
  if (!sink(&header, sizeof header)) {
    error = ErrnoFailure("write image for", entry.relative);
    return false;
  }
  if (entry.type != '0') return true;
  const std::string path = root + "/" + entry.relative;
  // Listed as a regular file; one swapped for a pipe since is refused, not waited on.
  const ScopedFd file = OpenRegularFile(path, FinalLink::kRefuse);
  if (!file.valid()) {
    error = ErrnoFailure("read", path);
    return false;
  }
  std::vector<char> buffer(kCopyChunk);
  for (uint64_t done = 0; done < entry.size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, entry.size - done));
    if (!ReadAt(file.get(), done, buffer.data(), want)) {
      error = ErrnoFailure("read", path);
      return false;
    }
    if (!sink(buffer.data(), want)) {
      error = ErrnoFailure("write image for", entry.relative);
      return false;
    }
    done += want;
  }
  static const char kZeros[kBlock] = {};
  const size_t padding = (kBlock - entry.size % kBlock) % kBlock;
  if (!sink(kZeros, padding)) {
    error = ErrnoFailure("write image for", entry.relative);
    return false;
  }
  return true;
}

// Reads a data fork's ustar entries and recreates them below a folder it
// owns. Nothing is ever written through a link: folders on the way are
// opened without following links, and leaves are created exclusively.
class VolumeExtractor {
 public:
  VolumeExtractor(int imageFd, uint64_t begin, uint64_t end, int rootFd, std::string rootPath)
      : imageFd_(imageFd),
        position_(begin),
        end_(end),
        rootFd_(rootFd),
        rootPath_(std::move(rootPath)) {}

  bool Run(std::string& error);

 private:
  struct Entry {
    UstarHeader header;
    std::string name;
    std::vector<std::string> parts;  // the name's components, none "." or ".."
    uint64_t dataOffset = 0;
    uint64_t size = 0;
    mode_t mode = 0;
  };

  bool NextEntry(Entry& entry, bool& atEnd, std::string& error);
  bool ExtractEntry(const Entry& entry, std::string& error);
  int OpenFolder(const Entry& entry, std::string& error);
  bool MakeFolder(int parent, const Entry& entry, std::string& error);
  bool MakeFile(int parent, const Entry& entry, std::string& error);
  bool MakeLink(int parent, const Entry& entry, std::string& error);
  bool Finish(std::string& error);

  const int imageFd_;
  uint64_t position_;
  const uint64_t end_;
  const int rootFd_;
  const std::string rootPath_;
  // Final modes of the folders made, applied once everything is in them.
  std::map<std::string, mode_t> folderModes_;
  std::vector<std::string> links_;
};

bool VolumeExtractor::Run(std::string& error) {
  for (;;) {
    Entry entry;
    bool atEnd = false;
    if (!NextEntry(entry, atEnd, error)) return false;
    if (atEnd) return Finish(error);
    if (!ExtractEntry(entry, error)) return false;
  }
}

bool VolumeExtractor::NextEntry(Entry& entry, bool& atEnd, std::string& error) {
  UstarHeader& header = entry.header;
  if (end_ - position_ < kBlock || !ReadAt(imageFd_, position_, &header, sizeof header)) {
    error = "Failed to read the volume: the archive ends without its end marker";
    return false;
  }
  static const UstarHeader kZero{};
  atEnd = std::memcmp(&header, &kZero, sizeof header) == 0;
  if (atEnd) return true;
  uint64_t checksum = 0, mode = 0;
  if (!ParseOctal(header.checksum, sizeof header.checksum, checksum) ||
      checksum != HeaderChecksum(header) || std::memcmp(header.magic, "ustar", 6) != 0 ||
      std::memcmp(header.version, "00", 2) != 0 ||
      !ParseOctal(header.mode, sizeof header.mode, mode) ||
      !ParseOctal(header.size, sizeof header.size, entry.size)) {
    error = "Failed to read the volume: damaged archive header at data offset " +
            std::to_string(position_);
    return false;
  }
  position_ += kBlock;
  entry.name = EntryName(header);
  entry.mode = static_cast<mode_t>(mode & 0777);
  if (entry.size > end_ - position_) {
    error = Refused(entry.name, "its size runs past the end of the archive");
    return false;
  }
  entry.dataOffset = position_;
  position_ += (entry.size + kBlock - 1) / kBlock * kBlock;
  if (entry.name.empty() || entry.name[0] == '/') {
    error = Refused(entry.name, "its name is empty or absolute");
    return false;
  }
  for (auto& part : SplitPath(entry.name)) {
    if (part == "..") {
      error = Refused(entry.name, "its name climbs out with \"..\"");
      return false;
    }
    if (!part.empty() && part != ".") entry.parts.push_back(part);
  }
  return true;
}

bool VolumeExtractor::ExtractEntry(const Entry& entry, std::string& error) {
  const char type = entry.header.typeflag;
  if (type != '0' && type != '\0' && type != '2' && type != '5') {
    error = Refused(entry.name, "it is not a file, folder or link");
    return false;
  }
  if (entry.parts.empty()) {
    if (type == '5') return true;  // the volume's own folder
    error = Refused(entry.name, "it names the volume itself");
    return false;
  }
  ScopedFd parent(OpenFolder(entry, error));
  if (parent.get() < 0) return false;
  if (type == '5') return MakeFolder(parent.get(), entry, error);
  if (type == '2') return MakeLink(parent.get(), entry, error);
  return MakeFile(parent.get(), entry, error);
}

// Opens (making when missing) the folders that lead to the entry, never
// following a link; answers a descriptor of the last one, or -1.
int VolumeExtractor::OpenFolder(const Entry& entry, std::string& error) {
  int current = fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
  std::string relative;
  for (size_t i = 0; i + 1 < entry.parts.size() && current >= 0; ++i) {
    const char* part = entry.parts[i].c_str();
    relative += (i == 0 ? "" : "/") + entry.parts[i];
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(current, part, kFlags);
    if (next < 0 && errno == ENOENT && mkdirat(current, part, 0700) == 0) {
      folderModes_.emplace(relative, 0755);
      next = openat(current, part, kFlags);
    }
    if (next < 0)
      error = (errno == ELOOP || errno == ENOTDIR)
                  ? Refused(entry.name, "its way passes through a link or a file")
                  : ErrnoFailure("make folder", relative);
    close(current);
    current = next;
  }
  if (current < 0 && error.empty()) error = ErrnoFailure("open folder", rootPath_);
  return current;
}

bool VolumeExtractor::MakeFolder(int parent, const Entry& entry, std::string& error) {
  const char* leaf = entry.parts.back().c_str();
  struct stat info;
  if (mkdirat(parent, leaf, 0700) != 0 &&
      (errno != EEXIST || fstatat(parent, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
       !S_ISDIR(info.st_mode))) {
    error = errno == EEXIST ? Refused(entry.name, "something else already has its name")
                            : ErrnoFailure("make folder", entry.name);
    return false;
  }
  folderModes_[JoinPath(entry.parts)] = entry.mode;
  return true;
}

bool VolumeExtractor::MakeFile(int parent, const Entry& entry, std::string& error) {
  ScopedFd file(openat(parent, entry.parts.back().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    error = errno == EEXIST ? Refused(entry.name, "something else already has its name")
                            : ErrnoFailure("create", entry.name);
    return false;
  }
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, entry.size)));
  for (uint64_t done = 0; done < entry.size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), entry.size - done));
    if (!ReadAt(imageFd_, entry.dataOffset + done, buffer.data(), want) ||
        !WriteAll(file.get(), buffer.data(), want)) {
      error = ErrnoFailure("extract", entry.name);
      return false;
    }
    done += want;
  }
  uint64_t mtime = 0;
  if (ParseOctal(entry.header.mtime, sizeof entry.header.mtime, mtime)) {
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0},
                                      {static_cast<time_t>(mtime), 0}};
    futimens(file.get(), times);
  }
  if (fchmod(file.get(), entry.mode) != 0) {
    error = ErrnoFailure("set the mode of", entry.name);
    return false;
  }
  return true;
}

bool VolumeExtractor::MakeLink(int parent, const Entry& entry, std::string& error) {
  const std::string target = Field(entry.header.linkname, sizeof entry.header.linkname);
  if (target.empty() || target[0] == '/') {
    error = Refused(entry.name, "its link target is empty or absolute");
    return false;
  }
  if (symlinkat(target.c_str(), parent, entry.parts.back().c_str()) != 0) {
    error = errno == EEXIST ? Refused(entry.name, "something else already has its name")
                            : ErrnoFailure("make link", entry.name);
    return false;
  }
  links_.push_back(JoinPath(entry.parts));
  return true;
}

// Judges the links once all of them exist (a link may lead through another),
// then gives the folders their modes, deepest first.
bool VolumeExtractor::Finish(std::string& error) {
  for (const auto& link : links_) {
    if (!LinkStaysInside(rootPath_, link)) {
      error = Refused(link, "its link leads outside the volume");
      return false;
    }
  }
  for (auto it = folderModes_.rbegin(); it != folderModes_.rend(); ++it) {
    if (fchmodat(rootFd_, it->first.c_str(), it->second, 0) != 0) {
      error = ErrnoFailure("set the mode of", it->first);
      return false;
    }
  }
  if (fchmod(rootFd_, 0755) != 0) {
    error = ErrnoFailure("set the mode of", rootPath_);
    return false;
  }
  return true;
}

}  // namespace

bool TarArchive::Collect(const std::string& sourceFolder, std::string& error) {
  root_ = sourceFolder;
  entries_.clear();
  return CollectEntries(root_, entries_, error);
}

bool TarArchive::Write(const Sink& sink, const std::string& imagePath, std::string& error) const {
  for (const auto& entry : entries_)
    if (!AppendEntry(sink, root_, entry, error)) return false;
  static const char kEndOfArchive[2 * kBlock] = {};
  if (!sink(kEndOfArchive, sizeof kEndOfArchive)) {
    error = ErrnoFailure("write image", imagePath);
    return false;
  }
  return true;
}

bool TarArchive::Extract(int archiveFd, uint64_t begin, uint64_t end, int rootFd,
                         const std::string& rootPath, std::string& error) {
  VolumeExtractor extractor(archiveFd, begin, end, rootFd, rootPath);
  return extractor.Run(error);
}

}  // namespace platform
