/*
 * Helpers for the log target: local-time stamps, bounded message formatting, string-level path and
 * extension edits, stat-based file checks, and a file copy through folder descriptors. The path
 * helpers share lastComponentBounds and extensionDot, so trailing slashes and dotted folder names
 * are treated alike everywhere. appendTimeStampToFile combines them to build a rolled copy's name.
 * The copy writes a hidden temporary in the target's folder and renames it over the target only
 * once every step succeeded.
 */
#include "foundation/logging/LogSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"

namespace kivo {
namespace {

constexpr size_t kCopyBlockSize = 4096;
// Starts with a dot, so a temporary that exists during a copy stays hidden.
constexpr char kCopyPrefix[] = ".qv-copy-";
// A copy keeps its source's permission bits but write for group and others.
constexpr mode_t kCopyModeMask = 0755;

// Returns false when localtime_r fails or the text does not fit in 64 bytes, since strftime then
// returns 0; a format whose output is empty also gives false.
bool formatLocalTime(time_t when, const char* format, std::string& out) {
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return false;
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  if (length == 0) return false;
  out.assign(text, length);
  return true;
}

// The length of `text` without a trailing UTF-8 sequence that a cut left
// incomplete.
size_t withoutPartialCharacter(const char* text, size_t length) {
  // Steps back over up to four continuation bytes (10xxxxxx) to reach the byte that should lead
  // the last sequence.
  size_t start = length;
  while (start > 0 && length - start < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return length;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  size_t expected = 1;
  if ((lead & 0xE0) == 0xC0)
    expected = 2;
  else if ((lead & 0xF0) == 0xE0)
    expected = 3;
  else if ((lead & 0xF8) == 0xF0)
    expected = 4;
  // Example: a text ending in E2 82 has lead E2, which wants 3 bytes, but only 2 remain, so both
  // are cut; an ASCII lead wants 1 and is kept.
  return length - (start - 1) < expected ? start - 1 : length;
}

// The index where the last component starts and the length of `path` without
// trailing "/" (a lone "/" is kept).
void lastComponentBounds(const std::string& path, size_t& begin, size_t& end) {
  // Example: "/a/b//" gives end 4 and begin 3, "/" gives end 1 and begin 0, and "name" gives begin
  // 0.
  end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = end > 1 ? path.rfind('/', end - 1) : std::string::npos;
  begin = (slash == std::string::npos || end == 1) ? 0 : slash + 1;
}

// The index of the "." that starts the extension, npos when there is none.
size_t extensionDot(const std::string& path) {
  size_t begin = 0;
  size_t end = 0;
  lastComponentBounds(path, begin, end);
  const size_t dot = path.rfind('.', end == 0 ? 0 : end - 1);
  // A dot at or before begin belongs to a folder or starts a hidden name, and a final dot has no
  // extension, so "/logs.d/DIZ", ".log" and "DIZ." all give npos.
  if (dot == std::string::npos || dot <= begin || dot + 1 >= end) return std::string::npos;
  return dot;
}

}  // namespace

void getCurrentTime(timeval& now) { gettimeofday(&now, nullptr); }

bool getOffSetDate(std::string& out, int days) {
  return formatLocalTime(time(nullptr) + static_cast<time_t>(days) * 86400, "%Y-%m-%d", out);
}

bool getDatetime(std::string& out) {
  return formatLocalTime(time(nullptr), "%Y-%m-%d %H-%M-%S", out);
}

size_t getLogMessage(char* buffer, size_t size, const char* format, va_list* args) {
  if (args == nullptr || buffer == nullptr || format == nullptr || size < 2) return 0;
  // vsnprintf gets size - 1, so at most size - 2 characters are written. A longer result is cut to
  // size - 2 and then back to a whole UTF-8 character. Example: size 10 and a 20-character result
  // keep at most 8 bytes.
  const int wanted = std::vsnprintf(buffer, size - 1, format, *args);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  size_t length = static_cast<size_t>(wanted);
  if (length > size - 2) length = withoutPartialCharacter(buffer, size - 2);
  buffer[length] = '\0';
  return length;
}

std::string getStringFromInt(long long n) { return std::to_string(n); }

bool getTempPath(std::string& out) {
  return KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::USER_LOGS_FOLDER, out);
}

bool changeFileExtension(std::string& path, const std::string& ext) {
  if (path.empty() || ext.empty()) return false;
  removeFileExtension(path);
  return addFileExtension(path, ext);
}

// Trailing slashes go first, so "dir/" with "log" becomes "dir.log".
bool addFileExtension(std::string& path, const std::string& ext) {
  if (path.empty() || ext.empty()) return false;
  size_t begin = 0;
  size_t end = 0;
  lastComponentBounds(path, begin, end);
  path.resize(end);
  path += "." + ext;
  return true;
}

bool removeFileExtension(std::string& path) {
  if (path.empty()) return false;
  const size_t dot = extensionDot(path);
  if (dot != std::string::npos) path.resize(dot);
  return true;
}

// Example: "/logs//" with "/DIZ.log" gives "/logs/DIZ.log", and "/" with "x" gives "/x".
bool appendPath(std::string& path, const std::string& component) {
  if (path.empty() || component.empty()) return false;
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  path.resize(end);
  size_t skip = 0;
  while (skip < component.size() && component[skip] == '/') ++skip;
  if (path != "/") path += "/";
  path += component.substr(skip);
  return true;
}

bool removeLastPathComponent(std::string& path) {
  if (path.empty()) return false;
  size_t begin = 0;
  size_t end = 0;
  lastComponentBounds(path, begin, end);
  if (begin == 0) {
    path = path[0] == '/' ? "/" : "";
    return true;
  }
  size_t cut = begin - 1;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  path.resize(cut == 0 ? 1 : cut);
  return true;
}

bool getFileExtension(const std::string& path, std::string& out) {
  const size_t dot = extensionDot(path);
  if (dot == std::string::npos) return false;
  size_t begin = 0;
  size_t end = 0;
  lastComponentBounds(path, begin, end);
  out = path.substr(dot + 1, end - dot - 1);
  return true;
}

bool isFileName(const std::string& text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

bool fileExistsAtPath(const std::string& path) {
  struct stat info {};
  // stat follows links; only folders are excluded, so a pipe or device counts as a file.
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool getFileSize(const std::string& path, uint64_t& out) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  out = static_cast<uint64_t>(info.st_size);
  return true;
}

// Returns true even when the lookup fails, and the outputs are then left as they were.
bool utilGetCurrentOSVersion(int64_t& major, int64_t& minor, int64_t& patch) {
  KIVOUtils::OSUtils::OSVersion version;
  if (KIVOUtils::OSUtils::GetCurrentOSVersion(version)) {
    major = version.major;
    minor = version.minor;
    patch = version.patch;
  }
  return true;
}

platform::ScopedFd openFolderOf(const std::string& path, std::string& name) {
  std::string folder;
  if (!KIVOUtils::FolderWalk::Split(path, folder, name)) return platform::ScopedFd();
  return KIVOUtils::FolderWalk::Open(folder);
}

bool copyContentOfFileToFile(const std::string& source, const std::string& target, bool skipCheck) {
  using KIVOUtils::FolderWalk;
  std::string linkError;
  if (!skipCheck && !KIVOUtils::CheckPathLinks(target, linkError)) return false;
  std::string sourceName, targetName;
  const platform::ScopedFd sourceFolder = openFolderOf(source, sourceName);
  const platform::ScopedFd targetFolder = openFolderOf(target, targetName);
  if (!sourceFolder.valid() || !targetFolder.valid()) return false;
  const platform::ScopedFd from = FolderWalk::OpenFile(sourceFolder.get(), sourceName, O_RDONLY, 0);
  struct stat info {};
  if (!from.valid() || fstat(from.get(), &info) != 0) return false;
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string temporary = kCopyPrefix + guid;
  // O_EXCL with a fresh GUID name makes the temporary a new file, and 0600 keeps it private until
  // its mode is set.
  platform::ScopedFd to =
      FolderWalk::OpenFile(targetFolder.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!to.valid()) return false;
  bool copied = FolderWalk::SetAttributes(to.get(), info.st_mode & kCopyModeMask, std::nullopt,
                                          targetFolder.get()) &&
                KIVOUtils::CopyAllBytes(from.get(), to.get(), kCopyBlockSize) &&
                fsync(to.get()) == 0;
  copied = to.Close() && copied;
  // The rename comes only after fsync and close, so the target name shows either its old file or
  // the complete copy; a rename onto a folder fails.
  if (copied)
    copied = renameat(targetFolder.get(), temporary.c_str(), targetFolder.get(),
                      targetName.c_str()) == 0;
  // Any failure removes the temporary, so no partial copy stays in the folder.
  if (!copied) unlinkat(targetFolder.get(), temporary.c_str(), 0);
  return copied;
}

bool appendTimeStampToFile(std::string& path) {
  std::string stamp;
  if (path.empty() || !getDatetime(stamp)) return false;
  std::string ext;
  // The extension is read before it is removed so that it can be put back after the stamp:
  // "/logs/DIZ.log" becomes "/logs/DIZ", a space, the stamp, then ".log".
  const bool hasExtension = getFileExtension(path, ext);
  removeFileExtension(path);
  path += " " + stamp;
  if (hasExtension) addFileExtension(path, ext);
  return true;
}

}  // namespace kivo
