#include "platform/diskimage/TarArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/diskimage/DescriptorIO.h"
#include "platform/posix/LinkContainment.h"
#include "platform/posix/RegularFile.h"
#include "platform/posix/RootMode.h"
#include "platform/posix/ScopedFd.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using fileio::ErrnoFailure;
using fileio::ReadAt;
using fileio::WriteAll;
using SourceEntry = TarArchive::SourceEntry;

constexpr size_t kBlock = TarArchive::kBlockSize;
constexpr size_t kCopyChunk = 64 * 1024;

struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ReaderPtr = std::unique_ptr<archive, ReaderFree>;
using WriterPtr = std::unique_ptr<archive, WriterFree>;
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

std::string LibraryError(archive* handle) {
  const char* text = handle != nullptr ? archive_error_string(handle) : nullptr;
  return text != nullptr ? text : "unknown archive error";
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

std::string Refused(const std::string& name, const std::string& why) {
  return "Refused archive entry \"" + name + "\": " + why;
}

bool DescribeEntry(const std::string& root, int rootFd, const std::string& relative,
                   SourceEntry& entry, std::string& error) {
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
    entry.type = S_IFDIR;
  } else if (S_ISREG(info.st_mode)) {
    entry.type = S_IFREG;
    entry.size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISLNK(info.st_mode)) {
    entry.type = S_IFLNK;
    if (!ReadLink(path, entry.linkTarget) || !LinkStaysInside(rootFd, PathComponents(relative))) {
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
  const ScopedFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) {
    error = "Failed to read folder " + root + ": it is not a folder";
    return false;
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    SourceEntry entry;
    if (!DescribeEntry(root, rootFd.get(), it->path().lexically_relative(root).generic_string(),
                       entry, error))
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

// Hands libarchive's blocks to the sink until the sink fails (keeping its
// errno) or the write is given up. A failure is never reported to libarchive,
// whose writer leaks its buffers once it has failed; callers check `failure`
// after each step instead.
struct SinkTarget {
  const TarArchive::Sink& sink;
  bool givenUp = false;
  int failure = 0;
};

la_ssize_t PutBlocks(archive*, void* client, const void* data, size_t size) {
  auto* target = static_cast<SinkTarget*>(client);
  if (!target->givenUp && target->failure == 0 && !target->sink(data, size))
    target->failure = errno != 0 ? errno : EIO;
  return static_cast<la_ssize_t>(size);
}

// "Failed to <verb> <object>: " with the sink's errno when the sink failed,
// else libarchive's reason.
std::string WriteFailure(archive* writer, const SinkTarget& target, const std::string& verb,
                         const std::string& object) {
  if (target.failure == 0) return "Failed to " + verb + " " + object + ": " + LibraryError(writer);
  errno = target.failure;
  return ErrnoFailure(verb, object);
}

bool AppendEntry(archive* writer, const SinkTarget& target, const std::string& root,
                 const SourceEntry& entry, std::string& error) {
  const EntryPtr header(archive_entry_new());
  if (header == nullptr) {
    error = "Failed to add " + entry.relative + ": out of memory";
    return false;
  }
  archive_entry_set_pathname(header.get(), entry.relative.c_str());
  archive_entry_set_filetype(header.get(), entry.type);
  archive_entry_set_perm(header.get(), entry.mode);
  archive_entry_set_size(header.get(), static_cast<la_int64_t>(entry.size));
  archive_entry_set_mtime(header.get(), entry.mtime, 0);
  if (entry.type == S_IFLNK) archive_entry_set_symlink(header.get(), entry.linkTarget.c_str());
  // A name or link too long for ustar, or a file too large for it, fails here.
  if (archive_write_header(writer, header.get()) != ARCHIVE_OK || target.failure != 0) {
    error = WriteFailure(writer, target, "add", entry.relative);
    return false;
  }
  if (entry.type != S_IFREG) return true;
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
    if (archive_write_data(writer, buffer.data(), want) != static_cast<la_ssize_t>(want) ||
        target.failure != 0) {
      error = WriteFailure(writer, target, "write image for", entry.relative);
      return false;
    }
    done += want;
  }
  return true;
}

// Reads a data fork's tar entries with libarchive and recreates them below a
// folder it owns. Nothing is ever written through a link: folders on the way
// are opened without following links, and leaves are created exclusively.
class VolumeExtractor {
 public:
  VolumeExtractor(int imageFd, uint64_t begin, uint64_t end, int rootFd, std::string rootPath)
      : imageFd_(imageFd),
        begin_(begin),
        end_(end),
        position_(begin),
        rootFd_(rootFd),
        rootPath_(std::move(rootPath)) {}

  bool Run(std::string& error);

 private:
  struct Entry {
    std::string name;
    std::vector<std::string> parts;  // the name's components, none "." or ".."
    mode_t type = 0;
    mode_t mode = 0;
    uint64_t size = 0;
    std::string linkTarget;
    bool hasMtime = false;
    time_t mtime = 0;
  };

  static la_ssize_t ReadBlocks(archive* reader, void* client, const void** data);
  std::string ReadFailure() const;
  bool Describe(archive_entry* header, Entry& entry, std::string& error) const;
  bool ExtractEntry(const Entry& entry, std::string& error);
  int OpenFolder(const Entry& entry, std::string& error);
  bool MakeFolder(int parent, const Entry& entry, std::string& error);
  bool MakeFile(int parent, const Entry& entry, std::string& error);
  bool MakeLink(int parent, const Entry& entry, std::string& error);
  bool EndMarkerFollows(std::string& error) const;
  bool Finish(std::string& error);

  const int imageFd_;
  const uint64_t begin_;
  const uint64_t end_;
  uint64_t position_;  // where libarchive's next read starts
  int readErrno_ = 0;
  std::vector<char> readBuffer_ = std::vector<char>(kCopyChunk);
  ReaderPtr reader_;
  const int rootFd_;
  const std::string rootPath_;
  // Final modes of the folders made, applied once everything is in them.
  std::map<std::string, mode_t> folderModes_;
  std::vector<std::vector<std::string>> links_;
};

// libarchive's read callback: the next bytes of the range, none past its end.
la_ssize_t VolumeExtractor::ReadBlocks(archive*, void* client, const void** data) {
  auto* self = static_cast<VolumeExtractor*>(client);
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(self->readBuffer_.size(), self->end_ - self->position_));
  if (want > 0 && !ReadAt(self->imageFd_, self->position_, self->readBuffer_.data(), want)) {
    self->readErrno_ = errno;
    return -1;
  }
  self->position_ += want;
  *data = self->readBuffer_.data();
  return static_cast<la_ssize_t>(want);
}

std::string VolumeExtractor::ReadFailure() const {
  if (readErrno_ == 0)
    return "Failed to read the volume: damaged archive (" + LibraryError(reader_.get()) + ")";
  errno = readErrno_;
  return ErrnoFailure("read", "the volume");
}

bool VolumeExtractor::Run(std::string& error) {
  if (end_ - begin_ < kBlock) {
    error = "Failed to read the volume: the archive ends without its end marker";
    return false;
  }
  // Only tar, and no decompression filter.
  reader_.reset(archive_read_new());
  if (reader_ == nullptr || archive_read_support_format_tar(reader_.get()) != ARCHIVE_OK ||
      archive_read_open(reader_.get(), this, nullptr, &ReadBlocks, nullptr) != ARCHIVE_OK) {
    error = ReadFailure();
    return false;
  }
  for (;;) {
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(reader_.get(), &header);
    if (status == ARCHIVE_EOF) return EndMarkerFollows(error) && Finish(error);
    // A warning (e.g. a name in a character set this locale lacks) keeps the
    // name's bytes; anything else (a damaged header too) ends the extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      error = ReadFailure();
      return false;
    }
    Entry entry;
    if (!Describe(header, entry, error) || !ExtractEntry(entry, error)) return false;
  }
}

bool VolumeExtractor::Describe(archive_entry* header, Entry& entry, std::string& error) const {
  const char* name = archive_entry_pathname(header);
  entry.name = name != nullptr ? name : "";
  // Where this entry's headers start; its data cannot run past the range.
  const uint64_t headerAt = static_cast<uint64_t>(archive_read_header_position(reader_.get()));
  const uint64_t room = end_ - begin_ - std::min(end_ - begin_, headerAt + kBlock);
  const la_int64_t size = archive_entry_size(header);
  if (size < 0 || static_cast<uint64_t>(size) > room) {
    error = Refused(entry.name, "its size runs past the end of the archive");
    return false;
  }
  entry.size = static_cast<uint64_t>(size);
  if (entry.name.empty() || entry.name[0] == '/') {
    error = Refused(entry.name, "its name is empty or absolute");
    return false;
  }
  for (auto& part : PathComponents(entry.name)) {
    if (part == "..") {
      error = Refused(entry.name, "its name climbs out with \"..\"");
      return false;
    }
    if (!part.empty() && part != ".") entry.parts.push_back(part);
  }
  entry.type = archive_entry_filetype(header);
  if (archive_entry_hardlink(header) != nullptr ||
      (entry.type != S_IFREG && entry.type != S_IFDIR && entry.type != S_IFLNK)) {
    error = Refused(entry.name, "it is not a file, folder or link");
    return false;
  }
  // Attached by root, a volume holds nothing another user may change.
  entry.mode = NarrowedForRoot(archive_entry_perm(header) & 0777);
  const char* target = archive_entry_symlink(header);
  entry.linkTarget = target != nullptr ? target : "";
  entry.hasMtime = archive_entry_mtime_is_set(header) != 0;
  entry.mtime = archive_entry_mtime(header);
  return true;
}

bool VolumeExtractor::ExtractEntry(const Entry& entry, std::string& error) {
  if (entry.parts.empty()) {
    if (entry.type == S_IFDIR) return true;  // the volume's own folder
    error = Refused(entry.name, "it names the volume itself");
    return false;
  }
  ScopedFd parent(OpenFolder(entry, error));
  if (parent.get() < 0) return false;
  if (entry.type == S_IFDIR) return MakeFolder(parent.get(), entry, error);
  if (entry.type == S_IFLNK) return MakeLink(parent.get(), entry, error);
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
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const la_ssize_t count = archive_read_data(reader_.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      error = readErrno_ != 0
                  ? ReadFailure()
                  : "Failed to extract " + entry.name + ": " + LibraryError(reader_.get());
      return false;
    }
    if (!WriteAll(file.get(), buffer.data(), static_cast<size_t>(count))) {
      error = ErrnoFailure("extract", entry.name);
      return false;
    }
  }
  if (entry.hasMtime) {
    const struct timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
    futimens(file.get(), times);
  }
  if (fchmod(file.get(), entry.mode) != 0) {
    error = ErrnoFailure("set the mode of", entry.name);
    return false;
  }
  return true;
}

bool VolumeExtractor::MakeLink(int parent, const Entry& entry, std::string& error) {
  const std::string& target = entry.linkTarget;
  if (target.empty() || target[0] == '/') {
    error = Refused(entry.name, "its link target is empty or absolute");
    return false;
  }
  if (symlinkat(target.c_str(), parent, entry.parts.back().c_str()) != 0) {
    error = errno == EEXIST ? Refused(entry.name, "something else already has its name")
                            : ErrnoFailure("make link", entry.name);
    return false;
  }
  links_.push_back(entry.parts);
  return true;
}

// libarchive also ends at the range's end; a whole archive has a zero block
// where its entries stop.
bool VolumeExtractor::EndMarkerFollows(std::string& error) const {
  const uint64_t at = static_cast<uint64_t>(archive_read_header_position(reader_.get()));
  static const char kZeros[kBlock] = {};
  char block[kBlock];
  if (at > end_ - begin_ || end_ - begin_ - at < kBlock ||
      !ReadAt(imageFd_, begin_ + at, block, kBlock) || std::memcmp(block, kZeros, kBlock) != 0) {
    error = "Failed to read the volume: the archive ends without its end marker";
    return false;
  }
  return true;
}

// Judges the links once all of them exist (a link may lead through another),
// then gives the folders their modes, deepest first.
bool VolumeExtractor::Finish(std::string& error) {
  for (const auto& link : links_) {
    if (!LinkStaysInside(rootFd_, link)) {
      error = Refused(JoinPath(link), "its link leads outside the volume");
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
  SinkTarget target{sink};
  const WriterPtr writer(archive_write_new());
  // Whole 512-byte blocks, the last one unpadded: the archive ends with its
  // end marker.
  if (writer == nullptr || archive_write_set_format_ustar(writer.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(writer.get(), static_cast<int>(kBlock)) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(writer.get(), &target, nullptr, &PutBlocks, nullptr, nullptr) !=
          ARCHIVE_OK) {
    error = WriteFailure(writer.get(), target, "write image", imagePath);
    return false;
  }
  for (const auto& entry : entries_) {
    if (!AppendEntry(writer.get(), target, root_, entry, error)) {
      target.givenUp = true;  // no end marker after a failure
      return false;
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK || target.failure != 0) {
    error = WriteFailure(writer.get(), target, "write image", imagePath);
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
