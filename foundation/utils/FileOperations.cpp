#include "foundation/utils/FileOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FilePaths.h"
#include "foundation/utils/FileQueries.h"
#include "foundation/utils/FolderCopy.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/SpecialPaths.h"
#include "foundation/utils/UtilityLog.h"
#include "platform/posix/RootMode.h"

namespace KIVOUtils {
namespace {

namespace fs = std::filesystem;

constexpr char kComponent[] = "FileUtils";
constexpr int kCopyAttempts = 4;
constexpr auto kCopyRetryDelay = std::chrono::milliseconds(100);
constexpr mode_t kFolderMode = 0775;
// Text files read whole are configuration and markup; past this is not one.
constexpr size_t kMaxTextFileSize = size_t{256} << 20;

// Makes `path` and its missing parents with `kFolderMode` exactly (not
// narrowed by the umask; as root, without group write); an existing folder is
// left as it is. New folders take the owner and group of the nearest existing
// ancestor: each is given those of the folder it was made in, which are that
// ancestor's. Or, when the ancestor is a link, they stay the maker's. Each
// level is made, opened and changed through descriptors (FolderWalk), so a
// new folder swapped for a link before its mode is set never redirects the
// change, and a link at a level is followed only where FolderWalk allows.
bool MakeFoldersInheritingOwner(const std::string& path, void* logger) {
  const std::string parent = FileQueries::GetExistentParentDirectory(path);
  UtilityLog(logger, kivo::INFO, kComponent,
             " shouldSetPermission is true, parent folder found  =  %s ", parent.c_str());
  std::optional<FolderWalk::Owner> owner = FolderWalk::Owner{geteuid(), getegid()};
  struct stat info {};
  if (lstat(parent.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    UtilityLog(logger, kivo::INFO, kComponent, "shouldSetPermission is true,owner =%d,group =%d",
               static_cast<int>(info.st_uid), static_cast<int>(info.st_gid));
    owner = std::nullopt;
  }
  return FolderWalk::Make(path, platform::NarrowedForRoot(kFolderMode), owner).valid();
}

// The length of the UTF-8 sequence starting `text[i]`, or 0 when it is not a
// well-formed one (overlong forms, surrogates and values past U+10FFFF are not).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const auto byte = [&text](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 whose byte-order mark gives its order, as UTF-8 without the mark;
// false without a mark, for an odd length or an unpaired surrogate.
bool Utf16ToUtf8(const std::string& bytes, std::string& out) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  bool bigEndian = false;
  if (byte(0) == 0xFE && byte(1) == 0xFF)
    bigEndian = true;
  else if (!(byte(0) == 0xFF && byte(1) == 0xFE))
    return false;
  const auto unit = [&](size_t at) -> uint32_t {
    return bigEndian ? (byte(at) << 8 | byte(at + 1)) : (byte(at + 1) << 8 | byte(at));
  };
  std::string text;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(code, text);
  }
  out = std::move(text);
  return true;
}

// The item's own failure as the file manager would describe it.
std::string RemovalFailure(const std::string& path, const std::error_code& error) {
  return path + ": " + error.message();
}

// Removes a file, a link, or a folder (with its contents when `recursive`).
bool RemoveItem(const std::string& path, bool recursive, std::string& failure) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    failure = RemovalFailure(path, std::error_code(errno, std::generic_category()));
    return false;
  }
  std::error_code error;
  if (recursive)
    fs::remove_all(path, error);
  else
    fs::remove(path, error);
  if (error) failure = RemovalFailure(path, error);
  return !error;
}

// True for a real folder (not a link to one) with at least one entry, or one
// that cannot be listed.
bool IsFolderWithEntries(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  const fs::directory_iterator first(path, error);
  return error || first != fs::directory_iterator();
}

}  // namespace

bool FileOperations::CreateDirectoryAtPath(const std::string& path, bool shouldSetPermission,
                                           void* logger) {
  return CreateDirectoryAtPathEx(path, logger, shouldSetPermission);
}

bool FileOperations::CreateDirectoryAtPathEx(const std::string& path, void* logger,
                                             bool shouldSetPermission) {
  bool made = false;
  if (shouldSetPermission) {
    made = MakeFoldersInheritingOwner(path, logger);
  } else {
    std::error_code error;
    fs::create_directories(path, error);
    made = !error && fs::is_directory(path, error);
  }
  if (!made)
    UtilityLog(logger, kivo::ERROR, kComponent, "Failed to create directory at path ex %s ",
               path.c_str());
  return made;
}

bool FileOperations::CreateFileWithContentAtPath(const std::string& path,
                                                 const std::string& content, void* /*logger*/,
                                                 bool skipLinkCheck) {
  if (path.empty()) return false;
  // Never write through a linked folder; a link at the path itself is
  // replaced, not followed.
  std::string error;
  if (!skipLinkCheck && !CheckPathLinks(path, error)) return false;
  return WriteFileAtomically(path, content, error);
}

bool FileOperations::LoadContentOfFileAtPath(const std::string& path, std::string& content,
                                             void* /*logger*/) {
  std::string bytes, error;
  if (!ReadFileContent(path, kMaxTextFileSize, bytes, error)) return false;
  if (IsUtf8(bytes)) {
    content = std::move(bytes);
    return true;
  }
  return Utf16ToUtf8(bytes, content);
}

bool FileOperations::DeleteFileAtPath(const std::string& path, bool /*unused*/, void* logger) {
  if (!FileQueries::PathExists(path, logger)) return true;
  return std::remove(path.c_str()) == 0;
}

bool FileOperations::DeleteDirectoryAtPath(const std::string& path, bool recursive, bool /*unused*/,
                                           void* logger, bool logSuccess) {
  if (path.empty()) return false;
  if (SpecialPaths::IsOSSpecialPath(path, logger)) {
    UtilityLog(logger, kivo::WARN, kComponent,
               "Directory to delete: %s is a special path, skipping.", path.c_str());
    return false;
  }
  if (!recursive && IsFolderWithEntries(path)) return false;
  std::string failure;
  if (!RemoveItem(path, recursive, failure)) {
    UtilityLog(logger, kivo::WARN, kComponent, "Failed to remove file. Error: %s", failure.c_str());
    return false;
  }
  if (logSuccess)
    UtilityLog(logger, kivo::INFO, kComponent,
               "Successfully deleted directory from path: %s. Recursive: %d", path.c_str(),
               recursive ? 1 : 0);
  return true;
}

bool FileOperations::DeleteDirectoryAtPath(const std::string& path,
                                           std::vector<std::string>& /*unusedList*/, bool recursive,
                                           bool unused, void* logger, bool logSuccess) {
  return DeleteDirectoryAtPath(path, recursive, unused, logger, logSuccess);
}

bool FileOperations::RenamePathToPath(const std::string& from, const std::string& to,
                                      bool /*unused*/, void* logger) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  const int error = errno;
  UtilityLog(logger, kivo::ERROR, kComponent,
             "Failed to rename Error code (%d:%s) the directory from %s to %s.", error,
             std::strerror(error), from.c_str(), to.c_str());
  return false;
}

bool FileOperations::CopyFileFromSourceToDestination(const std::string& source,
                                                     const std::string& destination, bool overwrite,
                                                     bool /*unused1*/, bool /*unused2*/,
                                                     void* logger) {
  bool sourceIsFolder = false;
  if (overwrite && FileQueries::PathExists(source, sourceIsFolder, logger) && !sourceIsFolder &&
      !DeleteFileAtPath(destination, false, logger)) {
    UtilityLog(logger, kivo::ERROR, kComponent, "Unable to delete destination file '%s'.",
               destination.c_str());
    return false;
  }
  std::string parent = destination;
  // A missing parent makes the copy itself fail, and that is reported.
  if (FilePaths::GetParentDirectory(parent))
    static_cast<void>(CreateDirectoryAtPathEx(parent, logger, false));
  std::string failure;
  if (!FolderCopy::CopyItem(source, destination, failure)) {
    UtilityLog(logger, kivo::ERROR, kComponent,
               "Error Failed to copy src file '%s' to dst file '%s'.", source.c_str(),
               destination.c_str());
    return false;
  }
  return true;
}

bool FileOperations::UtilCopySourceFolderToDestinationFolder(std::string& source,
                                                             std::string& destination,
                                                             bool keepExisting) {
  bool isFolder = false;
  if (!FileQueries::PathExists(source, isFolder) || !isFolder) return false;
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    bool destinationIsFolder = false;
    if (FileQueries::PathExists(destination, destinationIsFolder) && destinationIsFolder) {
      if (keepExisting) return false;
      // Whatever is there, an earlier attempt's part included, goes; a
      // special path never does, and then every attempt fails.
      static_cast<void>(DeleteDirectoryAtPath(destination, true, false, nullptr, true));
    }
    std::string failure;
    if (FolderCopy::CopyItem(source, destination, failure)) return true;
    if (kivo::AbstractLogger* logger = LoggerBridge::GetInstance()->getLoggerPtr())
      logger->error("Action", "Failed to copy assests from:%s to:%s with error:%s", source.c_str(),
                    destination.c_str(), failure.c_str());
    std::this_thread::sleep_for(kCopyRetryDelay);
  }
  return false;
}

}  // namespace KIVOUtils
