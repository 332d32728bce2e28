#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/ScopedFd.h"

// Support functions of the logging library: time texts, message formatting,
// the user's folders and the file and path operations the log targets use.
// For the logging library itself; outside it, the owner of a log folder uses
// the modes below.
namespace kivo {

// Log folders and log files made in the user's log folder belong to the
// console user (who may write them in unelevated runs) and are open to no
// other user's writes.
constexpr mode_t kLogFolderMode = 0755;
constexpr mode_t kLogFileMode = 0644;

void getCurrentTime(timeval& now);
// Local date of now + days as "%Y-%m-%d"; false when it cannot be formatted.
bool getOffSetDate(std::string& out, int days);
// Local now as "%Y-%m-%d %H-%M-%S"; false when it cannot be formatted.
bool getDatetime(std::string& out);
// Formats into `buffer` (at most size - 2 characters, never a partial UTF-8
// character at a cut) and answers the length; 0 and nothing written without
// an argument list or for a buffer under 2 bytes.
size_t getLogMessage(char* buffer, size_t size, const char* format, va_list* args);
std::string getStringFromInt(long long n);

// The console user's log folder ~/Library/Logs; Library and Logs are created
// for that user with mode 0700 when missing. False when either cannot be made.
bool getTempPath(std::string& out);

// Path editing. Each answers false, and leaves `path` unchanged, for an empty
// path (or an empty extension or component).
bool changeFileExtension(std::string& path, const std::string& ext);
bool addFileExtension(std::string& path, const std::string& ext);
bool removeFileExtension(std::string& path);
bool appendPath(std::string& path, const std::string& component);
bool removeLastPathComponent(std::string& path);
// The text after the last "." of the last component; false when there is none.
bool getFileExtension(const std::string& path, std::string& out);
// True for a plain file name: not empty, no "/", not "." or "..".
bool isFileName(const std::string& text);

bool fileExistsAtPath(const std::string& path);  // an existing item, not a folder
bool getFileSize(const std::string& path, uint64_t& out);
// Always true.
bool utilGetCurrentOSVersion(int64_t& major, int64_t& minor, int64_t& patch);

// The folder of `path` opened (KIVOUtils::FolderWalk: never through a link a
// user could have planted), with the last component in `name`; invalid on
// failure.
platform::ScopedFd openFolderOf(const std::string& path, std::string& name);

// Copies the regular file `source` to `target` through a temporary file
// renamed into place, so `target` is never left half-written; no link is
// followed on either side. The copy has the source's mode without write for
// others and, written by root, belongs to the owner of its folder. Unless
// skipCheck, `target` passes KIVOUtils::CheckPathLinks first.
bool copyContentOfFileToFile(const std::string& source, const std::string& target, bool skipCheck);
// Inserts " " and getDatetime before the extension.
bool appendTimeStampToFile(std::string& path);

}  // namespace kivo
