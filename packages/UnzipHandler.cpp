/*
 * Extracts a minizip archive that is read through a `ZipFileStream`. `unzipTo` walks every entry
 * with `unzipFile`. `unzipFile` reads the entry's record (`readInfo`) and places it or refuses it
 * (`describe`). It then records a link, writes a file or folder through `ExtractionFolder`, or
 * turns AppleDouble data into extended attributes. Links wait in `links_` until every entry is
 * written; `makeLinks` then creates them and checks each one against its destination. Entry data
 * goes through `pumpEntry` and `ZipEntryReader`, and every step is reported to the callback
 * through the shared `callbackData_`.
 */
#include "packages/UnzipHandler.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/RootPath.h"
#include "foundation/utils/StringUtils.h"
#include "packages/AppleDouble.h"
#include "packages/PackageLog.h"
#include "platform/diskimage/DescriptorIO.h"
#include "platform/posix/RootMode.h"

namespace oravo::PackageDownloadManager {

namespace {

using KIVOUtils::FolderWalk;
using platform::ScopedFd;

// The field that names this class in warnings and errors.
constexpr char kField[] = "UnzipHandler";
constexpr char kMacMetadata[] = "__MACOSX/";
// The length leaves out the terminating NUL, so the 9 characters of "__MACOSX/" are compared.
constexpr size_t kMacMetadataLength = sizeof kMacMetadata - 1;
// These are the file-type bits of a Unix mode as a ZIP entry's external attributes carry it;
// 0xA000 marks a symbolic link.
constexpr unsigned long kTypeMask = 0xF000;
constexpr unsigned long kLinkType = 0xA000;
constexpr unsigned long kPermissions = 0777;  // never set-id or sticky bits from an archive
// A file that cannot be opened for writing is tried this often, this far apart.
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kRetryDelay(100);
constexpr size_t kMaxAttributeValue = 65536;  // the kernel's limit for one value

// `zip_` is declared as `void*`; this casts it back to minizip's handle.
unzFile Zip(void* zip) { return static_cast<unzFile>(zip); }

// A mode of 0 or `kEntryModes` (all bits set) carries nothing to apply, so for example a file
// whose mode is 0 gets `DefaultFileMode`.
bool HasMode(unsigned long mode) { return mode != 0 && mode != UnzipHandler::kEntryModes; }

// The permission bits of an entry's mode. Root unpacks nothing that group
// or others may write: the archive's modes are another's description.
mode_t Permissions(unsigned long mode) {
  return platform::NarrowedForRoot(static_cast<mode_t>(mode & kPermissions));
}

std::string LastError() { return StringUtils::GetLastErrorString(-1); }

// A refused entry's way: a link or a file where a folder belongs.
bool Refused(int error) { return error == ELOOP || error == ENOTDIR; }

// What a file without a mode of its own gets: 0666 less the process's umask
// (read, not set, so other threads' files are not affected), and for root
// without group and other write.
mode_t DefaultFileMode() {
  // This is computed once per process on first use, so a later umask change is not seen.
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value after "Umask:" is octal, and `strtoul` skips the tab before it. With umask 022 the
    // result is 0666 & ~022 = 0644.
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0)
        return Permissions(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    // Without a readable status file or a Umask line, 0644 is assumed.
    return static_cast<mode_t>(0644);
  }();
  return mode;
}

// This continues at every step; it stays the callback until `setCallback` gives another.
ZLibCallbackAction DefaultCallback(ZLibCBData*) { return ZLIB_CB_CONTINUE; }

std::vector<std::string> FoldersOf(const std::vector<std::string>& parts) {
  // Keeps all parts but the last, that is, the folders that hold an entry; [a, b, c.txt] gives [a,
  // b], and an empty list stays empty.
  return parts.empty() ? parts : std::vector<std::string>(parts.begin(), parts.end() - 1);
}

bool HasExtension(const char* name, const char* extension) {
  const size_t nameLength = std::strlen(name), extensionLength = std::strlen(extension);
  // The name must be longer than the extension, with a dot just before it: "a.ZIP" matches "zip",
  // while "zip" and "azip" do not.
  return nameLength > extensionLength && name[nameLength - extensionLength - 1] == '.' &&
         strcasecmp(name + nameLength - extensionLength, extension) == 0;
}

bool HasParentReference(const std::string& path) {
  // Only a whole ".." component counts, so a name such as "a..b" passes.
  std::vector<std::string> parts;
  StringUtils::SplitStrings(parts, path, "/");
  for (const auto& part : parts)
    if (part == "..") return true;
  return false;
}

// An unnamed file in the temporary folder, gone when closed.
ScopedFd TemporaryFile() {
  const std::string folder = KIVOUtils::RootPath::Map("/tmp");
  // `O_TMPFILE` makes a file with no name in the folder, so nothing stays behind once it is
  // closed.
  ScopedFd file(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // A named file is used only when the kernel or file system lacks `O_TMPFILE` support; any other
  // error returns the invalid descriptor.
  if (file.valid() || (errno != EOPNOTSUPP && errno != EISDIR)) return file;
  std::string name = folder + "/orvzip.temp.XXXXXX";
  // `mkostemp` replaces the X's with a unique suffix. The name is unlinked at once, leaving the
  // descriptor as the only reference.
  file.reset(mkostemp(name.data(), O_CLOEXEC));
  if (file.valid()) unlink(name.c_str());
  return file;
}

}  // namespace

// One entry as the extraction sees it.
struct UnzipHandler::Entry {
  std::string name;                // as the archive names it, "\" as "/"
  std::string path;                // the destination and the name, for logs and callbacks
  std::vector<std::string> parts;  // below the destination
  uint64_t size = 0;               // of its data
  // The CRC and compressed size are handed to `ZipEntryReader` along with the size, to check the
  // data.
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  // This comes from bit 0 of the general-purpose flags; `pumpEntry` fails such an entry.
  bool encrypted = false;
  unsigned long mode = 0;  // the mode it is given
  bool isFolder = false;
  bool isLink = false;
  bool appleDouble = false;  // "__MACOSX/.../._<owner>"
  bool macMetadata = false;  // another file under "__MACOSX/"
  // The owner's parts below the destination, for AppleDouble entries; the last part is the owner's
  // name.
  std::vector<std::string> ownerParts;
};

// The default callback is set before opening, so `report` always has one to call. If opening
// fails, `zip_` stays null and the other calls return false.
UnzipHandler::UnzipHandler(const char* zipPath) : callback_(&DefaultCallback) {
  if (zipPath != nullptr) (void)openZip(zipPath);
}

UnzipHandler::~UnzipHandler() { closeZip(); }

bool UnzipHandler::openZip(const char* path) {
  // Anything already open is closed first, including the cached central directory location.
  closeZip();
  if (path == nullptr || !stream_.open(path)) return false;
  // The stream's function table makes minizip do its reads through `stream_`.
  zlib_filefunc64_def functions = stream_.functions();
  zip_ = unzOpen2_64(path, &functions);
  if (zip_ == nullptr) {
    stream_.close();
    return false;
  }
  baseName_ = path;
  const size_t dot = baseName_.rfind('.');
  const size_t slash = baseName_.rfind('/');
  // The extension is cut only when the last dot comes after the last slash: "/d/pkg.zip" gives
  // "/d/pkg", while "/d.x/pkg" stays as it is.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) baseName_.erase(dot);
  if (baseName_.size() > UZ_FileInfo::kNameSize) baseName_.resize(UZ_FileInfo::kNameSize);
  return true;
}

bool UnzipHandler::openZip2(const char* path) { return openZip(path); }

bool UnzipHandler::closeZip() {
  bool closed = false;
  if (zip_ != nullptr) {
    // The current entry is closed before the archive, and its result is not checked; only
    // `unzClose` decides the return value.
    unzCloseCurrentFile(Zip(zip_));
    closed = unzClose(Zip(zip_)) == UNZ_OK;
    zip_ = nullptr;
  }
  // The stream, the cached location and `folder_` are reset even when no archive was open.
  stream_.close();
  location_.reset();
  folder_.close();
  return closed;
}

void UnzipHandler::setCallback(ZLibCallback fn, void* context) {
  if (fn != nullptr) callback_ = fn;
  callbackData_.context = context;
}

bool UnzipHandler::createFolder(const char* path) {
  // A null or empty path, or one with any ".." component, is refused before the file system is
  // touched.
  if (path == nullptr || *path == '\0' || HasParentReference(path)) return false;
  struct stat info {};
  // `lstat` does not follow a final link, so a link to a folder counts as something else and
  // fails.
  if (lstat(path, &info) == 0) return S_ISDIR(info.st_mode);
  std::string parent, name;
  if (!FolderWalk::Split(path, parent, name)) return false;
  // This recurses up to the first existing ancestor and makes the missing levels on the way back
  // down; "." is where a relative path ends.
  if (parent != "." && !createFolder(parent.c_str())) return false;
  const ScopedFd folder = FolderWalk::Open(parent);
  bool made = false;
  // Each level is made through a descriptor of its parent; the `made` flag is not looked at.
  return folder.valid() && ExtractionFolder::MakeFolder(folder.get(), name, path, made);
}

bool UnzipHandler::createFilePath(const char* path) {
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return false;
  const std::string folder(path, static_cast<size_t>(slash - path));
  // When the only slash is the first character, as in "/file", the folder part is empty and is
  // taken as "/".
  return createFolder(folder.empty() ? "/" : folder.c_str());
}

bool UnzipHandler::setAttribute(const char* path, unsigned long mode) {
  std::string parent, name;
  // Links are refused twice: here by the mode's type bits, and below by what actually stands at
  // the path.
  if (path == nullptr || !HasMode(mode) || (mode & kTypeMask) == kLinkType ||
      HasParentReference(path) || !FolderWalk::Split(path, parent, name))
    return false;
  const ScopedFd folder = FolderWalk::Open(parent);
  if (!folder.valid()) return false;
  // Linux keeps no modes on links: a link at the path is left, not followed.
  const ScopedFd item(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!item.valid() || fstat(item.get(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  // The mode goes to the path that `FolderWalk` gives for the descriptor checked just above.
  return chmod(FolderWalk::DescriptorPath(item.get()).c_str(), Permissions(mode)) == 0;
}

bool UnzipHandler::unzip(const char* zipPath, const char* destination, bool junkPaths,
                         unsigned long mode) {
  if (!openZip(zipPath)) return false;
  // With no destination the archive's path less its extension is used, so "/d/pkg.zip" unpacks
  // into "/d/pkg".
  const std::string folder = destination != nullptr ? destination : baseName_;
  const bool unpacked = unzipTo(folder.c_str(), junkPaths, mode);
  // The archive is closed whether or not the unpacking succeeded.
  closeZip();
  return unpacked;
}

bool UnzipHandler::unzipTo(const char* destination, bool junkPaths, unsigned long mode) {
  if (zip_ == nullptr) return false;
  if (destination == nullptr || !createFolder(destination)) {
    PackageLog::Error(kField, "Folder creation failed: %s",
                      destination != nullptr ? destination : "");
    return false;
  }
  unz_global_info64 global{};
  // An archive with no entries fails and is logged like one whose information cannot be read.
  if (unzGetGlobalInfo64(Zip(zip_), &global) != UNZ_OK || global.number_entry == 0) {
    PackageLog::Error(kField, "Failed to get file count.");
    return false;
  }
  if (unzGoToFirstFile(Zip(zip_)) != UNZ_OK) {
    PackageLog::Error(kField, "Failed to go to First File.");
    return false;
  }
  // Records from earlier work of this handler are dropped here, including links taken over by
  // `adoptLinks`.
  links_.clear();
  for (;;) {
    // Entries are unpacked in central directory order. The first failure ends the loop, and
    // whatever was made by then stays.
    if (!unzipFile(destination, junkPaths, mode, false)) return false;
    const int next = unzGoToNextFile(Zip(zip_));
    if (next == UNZ_END_OF_LIST_OF_FILE) break;
    if (next != UNZ_OK) {
      PackageLog::Error(kField, "Failed to go to the next file of %s.", baseName_.c_str());
      return false;
    }
  }
  // Links are made only after every file and folder exists; the records are then dropped.
  const bool linked = makeLinks(true);
  links_.clear();
  return linked;
}

bool UnzipHandler::unzipFile(const char* destination, bool junkPaths, unsigned long mode,
                             bool largeBuffer) {
  if (zip_ == nullptr) return false;
  const std::string folder = destination != nullptr ? destination : baseName_;
  // `folder_` is opened on the destination again for each entry, after the folder itself has been
  // made if it was missing.
  if (!createFolder(folder.c_str()) || !folder_.open(folder)) {
    PackageLog::Error(kField, "Failed to create destinationFolder '%s'.  %s", folder.c_str(),
                      LastError().c_str());
    return false;
  }
  UZ_FileInfo info;
  Entry entry;
  if (!readInfo(info, false)) {
    PackageLog::Error(kField, "Failed to read the entry's information in %s", baseName_.c_str());
    return false;
  }
  if (!describe(info, folder, junkPaths, entry)) return false;
  // `kEntryModes` keeps each entry's own Unix mode. Any other value is given to every entry,
  // folders and links included.
  entry.mode = mode == kEntryModes ? static_cast<unsigned long>(info.unixMode) : mode;
  // A link is only recorded here; `makeLinks` creates it once the whole archive is written.
  if (entry.isLink) return recordLink(entry, folder);
  // In this file the chunk only splits the `ZLIB_CB_CHUNK_WRITTEN` reports: 100000 bytes written
  // with 65536 give reports of 65536 and 34464.
  const size_t chunk = largeBuffer ? kLargeBufferSize : kSmallBufferSize;
  return entry.appleDouble ? unpackAppleDouble(entry, chunk) : writeFile(entry, chunk);
}

bool UnzipHandler::refuse(const Entry& entry, const char* why) const {
  // This always returns false, so callers can return its result directly.
  PackageLog::Error(kField, "Refused zip entry '%s': %s", entry.name.c_str(), why);
  return false;
}

bool UnzipHandler::describe(const UZ_FileInfo& info, const std::string& destination, bool junkPaths,
                            Entry& entry) const {
  entry.name = info.fileName;
  entry.size = info.uncompressedSize;
  entry.crc = static_cast<uint32_t>(info.crc);
  entry.compressedSize = info.compressedSize;
  entry.encrypted = (info.flags & 1) != 0;
  // The record's name length must match the copied text. A longer name was cut by the buffer, and
  // a shorter copy means a NUL inside the name.
  if (info.fileNameLength >= UZ_FileInfo::kNameSize || entry.name.size() != info.fileNameLength)
    return refuse(entry, "its name is too long or holds a NUL");
  std::string why;
  if (!ExtractionFolder::SplitName(entry.name, entry.parts, why)) return refuse(entry, why.c_str());
  entry.isFolder = info.isFolder;
  // A folder is never treated as a link, even when its mode's type bits say so.
  entry.isLink = !entry.isFolder && (info.unixMode & kTypeMask) == kLinkType;
  const std::string last = entry.name.substr(entry.name.rfind('/') + 1);  // npos + 1 is 0
  // For "a/b/c.txt" into "/d" the path is "/d/a/b/c.txt", or "/d/c.txt" with `junkPaths`.
  entry.path =
      destination + (destination.back() == '/' ? "" : "/") + (junkPaths ? last : entry.name);
  // With `junkPaths` a file keeps only its last part, so [a, b, c.txt] becomes [c.txt].
  if (junkPaths) {
    if (entry.isFolder)
      entry.parts.clear();  // its folders are dropped: what is left is the destination
    else if (!entry.parts.empty())
      entry.parts.erase(entry.parts.begin(), entry.parts.end() - 1);
  }
  // Only a folder may stand for the destination itself; a file with no parts would have no name of
  // its own.
  if (entry.parts.empty() && !entry.isFolder)
    return refuse(entry, "it names the destination itself");
  // Folders under "__MACOSX/", and everything outside it, are ordinary entries.
  if (entry.name.compare(0, kMacMetadataLength, kMacMetadata) != 0 || entry.isFolder) return true;
  // AppleDouble data of "<folders>/<owner>" lies at "__MACOSX/<folders>/._<owner>".
  const std::string leaf = entry.name.substr(entry.name.rfind('/') + 1);
  // A leaf shorter than 3 characters, or one not starting with "._", is other metadata;
  // `writeFile` writes it and then discards it.
  if (leaf.size() < 3 || leaf.compare(0, 2, "._") != 0) {
    entry.macMetadata = true;
    return true;
  }
  const std::string owner = leaf.substr(2);
  if (owner == "." || owner == "..") return refuse(entry, "its owner lies outside the destination");
  entry.appleDouble = true;
  // For example, "__MACOSX/a/._b" has the parts [__MACOSX, a, ._b] and gives the owner parts [a,
  // b]. With `junkPaths` only the owner's name is kept, so the owner lies directly in the
  // destination.
  if (!junkPaths) {
    // Past "__MACOSX" and before the AppleDouble file itself.
    entry.ownerParts.assign(entry.parts.begin() + 1, entry.parts.end() - 1);
  }
  entry.ownerParts.push_back(owner);
  return true;
}

// The way to an entry failed: refused for a link or a file on it, else a
// failure of the file system.
bool UnzipHandler::wayFailed(const Entry& entry) const {
  // `errno` is the one left by the failed folder opening just before this call.
  if (Refused(errno)) return refuse(entry, "its way passes through a link or a file");
  PackageLog::Error(kField, "Failed to CreateFilePath: %s. %s", entry.path.c_str(),
                    LastError().c_str());
  return false;
}

bool UnzipHandler::recordLink(const Entry& entry, const std::string& destination) {
  // The folders that will hold the link are made now, so a way through a link or a file refuses
  // the entry at this point.
  if (folder_.openFolder(FoldersOf(entry.parts), true) < 0) return wayFailed(entry);
  std::string target;
  // The target is the entry's data. The sink stops the read once the target grows past
  // `kMaxLinkTarget`, so an oversized entry is not read in full.
  const auto keep = [&target](const char* data, size_t size) {
    target.append(data, size);
    return target.size() <= ExtractionFolder::kMaxLinkTarget;
  };
  if (!pumpEntry(entry, keep)) {
    // The length tells a refused target apart from a failed read, which `pumpEntry` has already
    // logged.
    if (target.size() > ExtractionFolder::kMaxLinkTarget)
      return refuse(entry, "its link target is too long");
    return false;
  }
  // A NUL in the target, or a target that `TargetStaysInside` rejects relative to the link's
  // parts, is refused before anything is recorded.
  if (target.find('\0') != std::string::npos ||
      !ExtractionFolder::TargetStaysInside(entry.parts, target))
    return refuse(entry, "its link leads outside the destination");
  // `emplace` keeps the first record of a path, and a later entry with the same path is dropped
  // while still returning true.
  links_.emplace(entry.path, LinkRecord{target, entry.name, entry.mode, destination, entry.parts});
  return true;
}

bool UnzipHandler::pumpEntry(const Entry& entry, const ZipEntryReader::Sink& sink) {
  // The reason stays "it is encrypted" when no read is attempted.
  std::string why = "it is encrypted";
  if (!entry.encrypted &&
      reader_.read(zip_, {entry.size, entry.crc, entry.compressedSize}, reader(), sink, why))
    return true;
  // A read given up while waiting for archive bytes is logged at debug level as a stop, not as an
  // error.
  if (stream_.interrupted())
    PackageLog::Debug("Stopped unzipping %s while waiting for its data", entry.name.c_str());
  else if (!why.empty())
    PackageLog::Error(kField, "Failed to unzip %s: %s", entry.name.c_str(), why.c_str());
  return false;
}

bool UnzipHandler::copyEntry(int fd, const Entry& entry, size_t chunk) {
  return pumpEntry(entry, [&](const char* data, size_t size) {
    if (!platform::fileio::WriteAll(fd, data, size)) {
      PackageLog::Error(kField, "Failed to write %s: %s", entry.path.c_str(), LastError().c_str());
      return false;
    }
    // Each written block is reported in pieces of at most `chunk` bytes. Any answer other than
    // continue, skip included, ends the read and fails the entry.
    for (size_t at = 0; at < size; at += chunk)
      if (report(ZLIB_CB_CHUNK_WRITTEN, std::min(chunk, size - at), entry.name, entry.path,
                 false) != ZLIB_CB_CONTINUE)
        return false;
    return true;
  });
}

bool UnzipHandler::writeFile(const Entry& entry, size_t chunk) {
  // A folder entry opens, and makes, its own folder; a file opens the folder that holds it.
  const int folder =
      folder_.openFolder(entry.isFolder ? entry.parts : FoldersOf(entry.parts), true);
  if (folder < 0) return wayFailed(entry);
  if (entry.isFolder) {
    // The destination itself (no parts) keeps its mode, and a folder's mode is set on its open
    // descriptor.
    if (!entry.parts.empty() && HasMode(entry.mode) &&
        fchmod(folder, Permissions(entry.mode)) != 0) {
      PackageLog::Error(kField, "Failed to set the mode of %s: %s", entry.path.c_str(),
                        LastError().c_str());
      return false;
    }
    // Only `ZLIB_CB_STOP` fails a folder; a skip has nothing left to skip.
    return report(ZLIB_CB_ENTRY_DONE, 0, entry.name, entry.path, true) != ZLIB_CB_STOP;
  }
  const ZLibCallbackAction answer =
      report(ZLIB_CB_ENTRY_STARTING, 0, entry.name, entry.path, false);
  if (answer == ZLIB_CB_STOP) return false;
  // A skipped file is never created and counts as success.
  if (answer == ZLIB_CB_SKIP) return true;
  ExtractionFolder::NewFile file;
  // `createFile` is tried up to `kOpenAttempts` times with a pause between tries, so 20 attempts
  // wait about 1.9 s in total before giving up.
  for (int attempt = 1; !file.fd.valid(); ++attempt) {
    file = folder_.createFile(folder);
    if (file.fd.valid()) break;
    if (attempt == kOpenAttempts) {
      PackageLog::Warn(kField, "Cannot open file '%s' after all retries for writing: %s",
                       entry.path.c_str(), LastError().c_str());
      return false;
    }
    PackageLog::Trace("Failed to open file : %s with code %s", entry.path.c_str(),
                      LastError().c_str());
    std::this_thread::sleep_for(kRetryDelay);
  }
  // The mode is set on the descriptor only after the data has been written and checked.
  const mode_t mode = HasMode(entry.mode) ? Permissions(entry.mode) : DefaultFileMode();
  bool written = copyEntry(file.fd.get(), entry, chunk);
  // A failed `fchmod` or `giveAway` fails the entry just like a failed write.
  if (written && (fchmod(file.fd.get(), mode) != 0 || !folder_.giveAway(file.fd.get()))) {
    PackageLog::Error(kField, "Failed to write %s: %s", entry.path.c_str(), LastError().c_str());
    written = false;
  }
  // Other files under "__MACOSX/" are written and not kept.
  if (!written || entry.macMetadata) {
    // `discard` drops the unnamed file, so an entry that failed never appears under its name.
    folder_.discard(folder, file);
    if (!written) return false;
  } else if (!folder_.commit(folder, file, entry.parts.back()) || !file.fd.Close()) {
    PackageLog::Error(kField, "Failed to put %s in place: %s", entry.path.c_str(),
                      LastError().c_str());
    return false;
  }
  // The answer to this report is ignored, since the file is already in place.
  report(ZLIB_CB_ENTRY_DONE, 0, entry.name, entry.path, false);
  return true;
}

bool UnzipHandler::unpackAppleDouble(const Entry& entry, size_t chunk) {
  // The owner's folders are made here too, so AppleDouble data may come before its owner in the
  // archive.
  const int folder = folder_.openFolder(FoldersOf(entry.ownerParts), true);
  if (folder < 0) return wayFailed(entry);
  const std::string& ownerName = entry.ownerParts.back();
  const std::string ownerPath =
      folder_.path() + "/" + StringUtils::CombineStrings(entry.ownerParts, "/");
  // An empty owner is created when none exists. `O_EXCL` leaves an existing owner alone, and
  // `O_NOFOLLOW` refuses a final link.
  ScopedFd made(openat(folder, ownerName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DefaultFileMode()));
  // A failed create, for example because the owner exists, is no error; only a failed `giveAway`
  // of a newly made file is.
  if (made.valid() && !folder_.giveAway(made.get())) {
    PackageLog::Error(kField, "Failed to create %s: %s", ownerPath.c_str(), LastError().c_str());
    return false;
  }
  // The new file is closed at once, since it only has to exist to receive the attributes.
  made.reset();
  // The owner is reached as a reference, never opened: a device or a pipe put
  // in its place is neither opened nor waited on.
  const ScopedFd owner(openat(folder, ownerName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // The data is staged in a file because `Parse` reads it at arbitrary offsets.
  ScopedFd temporary = TemporaryFile();
  if (!temporary.valid()) {
    PackageLog::Error(kField, "Failed to create temp file: %s", LastError().c_str());
    return false;
  }
  if (!copyEntry(temporary.get(), entry, chunk)) return false;
  // The entry is reported done once its data is copied, before any attribute is applied.
  report(ZLIB_CB_ENTRY_DONE, 0, entry.name, entry.path, false);
  const auto read = [&temporary](uint64_t offset, void* buffer, size_t size) {
    return platform::fileio::ReadAt(temporary.get(), offset, buffer, size);
  };
  std::vector<AppleDouble::Item> items;
  std::string why;
  if (!AppleDouble::Parse(read, entry.size, items, why)) {
    PackageLog::Error(kField, "Failed to unpack %s onto %s: %s", entry.name.c_str(),
                      ownerPath.c_str(), why.c_str());
    return false;
  }
  struct stat info {};
  // The owner's type is judged by its descriptor; a missing owner or one of another type only
  // warns, and the entry succeeds.
  if (!owner.valid() || fstat(owner.get(), &info) != 0 ||
      !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    // Linux keeps no user attributes on links and special files.
    PackageLog::Warn(kField, "The metadata of %s is not kept: it is no file or folder",
                     ownerPath.c_str());
    return true;
  }
  // The attributes go to the path that `FolderWalk` gives for the descriptor checked above.
  const std::string target = FolderWalk::DescriptorPath(owner.get());
  for (const AppleDouble::Item& item : items) {
    const std::string name = "user." + item.name;
    // The buffer is sized before the length check. An oversized item is skipped with a warning,
    // never cut short.
    std::string value(static_cast<size_t>(std::min<uint64_t>(item.length, kMaxAttributeValue)),
                      '\0');
    if (item.length > kMaxAttributeValue) {
      PackageLog::Warn(kField, "Extended attribute %s of %s is too large to keep", name.c_str(),
                       ownerPath.c_str());
      continue;
    }
    if (!read(item.offset, value.data(), value.size())) {
      PackageLog::Error(kField, "Failed to read %s: %s", entry.name.c_str(), LastError().c_str());
      return false;
    }
    if (item.name == "com.apple.FinderInfo" && value.find_first_not_of('\0') == std::string::npos)
      continue;  // empty Finder data is no data
    // A failed `setxattr` only warns, and the remaining items are still tried.
    if (setxattr(target.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      PackageLog::Warn(kField, "Failed to set extended attribute %s on %s: %s", name.c_str(),
                       ownerPath.c_str(), LastError().c_str());
  }
  return true;
}

bool UnzipHandler::makeLinks(bool reporting) {
  bool linked = true;
  // These pointers into `links_` stay valid, since the map is not changed during this call.
  std::vector<const LinkRecord*> made;
  for (const auto& [path, link] : links_) {
    // `folder_` is opened on each record's own destination, because adopted records may name
    // another one.
    if (!folder_.open(link.destination) || !folder_.makeLink(link.parts, link.target)) {
      PackageLog::Error(kField, "Failed to make the link %s: %s", path.c_str(),
                        LastError().c_str());
      linked = false;
      // The first link that cannot be made ends creation; the links made so far are still checked
      // below.
      break;
    }
    made.push_back(&link);
    // A stop ends creation, but the result stays true unless a check below fails.
    if (reporting && report(ZLIB_CB_ENTRY_DONE, 0, link.entryName, path, false) == ZLIB_CB_STOP)
      break;
  }
  // Judged once all exist: a link may lead through another.
  for (const LinkRecord* link : made) {
    if (folder_.open(link->destination) && folder_.linkStaysInside(link->parts)) continue;
    PackageLog::Error(kField, "Refused zip entry '%s': its link leads outside the destination",
                      link->entryName.c_str());
    // A made link that fails the check is removed, and the whole result becomes false.
    folder_.removeLink(link->parts);
    linked = false;
  }
  return linked;
}

bool UnzipHandler::handleSymlinks() { return makeLinks(false); }

void UnzipHandler::adoptLinks(UnzipHandler& other) {
  // `std::map::merge` moves only records whose path is not here yet. `clear` then drops the
  // duplicates left behind in `other`.
  links_.merge(other.links_);
  other.links_.clear();
}

bool UnzipHandler::moveTo(bool first, const char* extension) {
  if (zip_ == nullptr) return false;
  // With `first` the search restarts at the archive's first entry; otherwise it begins at the
  // entry after the current one.
  int moved = first ? unzGoToFirstFile(Zip(zip_)) : unzGoToNextFile(Zip(zip_));
  while (moved == UNZ_OK) {
    UZ_FileInfo info;
    // A null or empty extension accepts the entry reached. An entry whose record cannot be read is
    // passed over.
    if (extension == nullptr || *extension == '\0' ||
        (readInfo(info, false) && HasExtension(info.fileName, extension)))
      return true;
    moved = unzGoToNextFile(Zip(zip_));
  }
  return false;
}

bool UnzipHandler::gotoFirstFile(const char* extension) { return moveTo(true, extension); }

bool UnzipHandler::gotoNextFile(const char* extension) { return moveTo(false, extension); }

bool UnzipHandler::getFileInfo(UZ_FileInfo& info) { return readInfo(info, true); }

bool UnzipHandler::readInfo(UZ_FileInfo& info, bool withLocalHeader) {
  if (zip_ == nullptr) return false;
  // The record is reset first, so no field keeps a value from the previous entry.
  info = UZ_FileInfo();
  unz_file_info64 raw{};
  if (unzGetCurrentFileInfo64(Zip(zip_), &raw, info.fileName, sizeof info.fileName, nullptr, 0,
                              info.comment, sizeof info.comment) != UNZ_OK)
    return false;
  // minizip leaves a text that fills its buffer unterminated.
  info.fileName[sizeof info.fileName - 1] = '\0';
  info.comment[sizeof info.comment - 1] = '\0';
  // Backslashes become slashes, so such names split into folders and a trailing one marks a
  // folder.
  for (char* c = info.fileName; *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
  info.versionMadeBy = raw.version;
  info.versionNeeded = raw.version_needed;
  info.flags = raw.flag;
  info.compressionMethod = raw.compression_method;
  info.dosDate = raw.dosDate;
  info.crc = raw.crc;
  info.compressedSize = raw.compressed_size;
  info.uncompressedSize = raw.uncompressed_size;
  info.internalAttributes = raw.internal_fa;
  // The Unix mode sits in the upper 16 bits of the external attributes.
  info.unixMode = raw.external_fa >> 16;
  info.fileNameLength = raw.size_filename;
  info.extraFieldLength = raw.size_file_extra;
  const size_t nameLength = std::strlen(info.fileName);
  info.isFolder = nameLength > 0 && info.fileName[nameLength - 1] == '/';
  if (!withLocalHeader) return true;
  // A record that puts its entry past the archive's end is damaged.
  const auto& where = location();
  // This also fails when the central directory cannot be located.
  return where &&
         ZipCentralDirectory::LocalHeaderOffset(reader(), *where, unzGetOffset64(Zip(zip_)),
                                                info.localHeaderOffset) &&
         info.localHeaderOffset < where->offset;
}

bool UnzipHandler::gotoFile(unsigned long positionInCentralDirectory, unsigned long entryNumber) {
  if (zip_ == nullptr) return false;
  // The archive may have grown since (it is read while it downloads).
  stream_.forget();
  unz64_file_pos position{positionInCentralDirectory, entryNumber};
  return unzGoToFilePos64(Zip(zip_), &position) == UNZ_OK;
}

bool UnzipHandler::getFileOffset(unsigned long& positionInCentralDirectory,
                                 unsigned long& entryNumber) {
  unz64_file_pos position{};
  if (zip_ == nullptr || unzGetFilePos64(Zip(zip_), &position) != UNZ_OK) return false;
  positionInCentralDirectory = position.pos_in_zip_directory;
  entryNumber = position.num_of_file;
  return true;
}

unsigned long UnzipHandler::getcentralOffset() {
  const auto& where = location();
  return where ? where->offset : 0;
}

const std::optional<ZipCentralDirectory::Location>& UnzipHandler::location() {
  ZipCentralDirectory::Location found;
  // Only a found location is cached; a failed search runs again on the next call.
  if (!location_ && zip_ != nullptr && ZipCentralDirectory::Locate(reader(), stream_.size(), found))
    location_ = found;
  return location_;
}

ZipCentralDirectory::ReadAt UnzipHandler::reader() const {
  // The returned function holds `this`, so it is valid only while the handler lives.
  return [this](uint64_t offset, void* buffer, size_t size) {
    return stream_.readAt(offset, buffer, size);
  };
}

ZLibCallbackAction UnzipHandler::report(uint32_t action, uint64_t byteCount,
                                        const std::string& name, const std::string& path,
                                        bool isFolder) {
  callbackData_.action = action;
  callbackData_.byteCount = byteCount;
  callbackData_.entryName = name;
  callbackData_.outputPath = path;
  callbackData_.isFolder = isFolder ? 1 : 0;
  // Names reach the callback only during its call and are cleared afterwards, so the callback must
  // copy any name it keeps.
  const ZLibCallbackAction answer = callback_(&callbackData_);
  callbackData_.entryName.clear();
  callbackData_.outputPath.clear();
  return answer;
}

}  // namespace oravo::PackageDownloadManager
