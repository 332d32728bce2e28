#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/posix/RegularFile.h"
#include "platform/posix/ScopedFd.h"

namespace KIVOUtils {

// A file's whole content, read and written for callers that log their own
// failures: each call is false on failure and sets `error` to a line naming
// the path (and the errno, where there is one). These are the one reader,
// link check and atomic writer of the file code; use them rather than a copy.

using FinalLink = platform::FinalLink;

// The whole regular file at `path` into `bytes` (left unchanged on failure),
// read from one descriptor opened by platform::OpenRegularFile: a folder,
// pipe, socket or device fails without being opened, so a read never waits.
// A file of more than `limit` bytes fails with "File is too large" before it
// is read.
[[nodiscard]] bool ReadFileContent(const std::string& path, size_t limit, std::string& bytes,
                                   std::string& error, FinalLink link = FinalLink::kFollow);

// The file writers' link check, FileUtils::CheckFileType with parents: a
// symbolic link among the parent folders refuses the path unless FolderWalk
// would follow it (only root or this process's user could have put it
// there); a link at the path itself is deleted (through its folder's
// descriptor, FolderWalk), so a write cannot go through it.
[[nodiscard]] bool CheckPathLinks(const std::string& path, std::string& error);

// Writes to a fresh temporary file beside `path`, syncs it and renames it
// over `path`, so readers see the old file or the whole new one. The file
// gets `mode` exactly when given, else 0666 less the umask (for root, less
// group and other write too); written by root, it belongs to the owner of
// its folder. The folder is reached without following a link a user could
// have planted (FolderWalk), and a link at `path` is replaced, never
// followed. On failure the temporary file is removed and errno holds the
// cause. What writers that died while writing left in the folder goes
// first: each is a regular file under the name this writer gives its
// temporary files (".qv-write-" and a GUID), of this process's effective
// user and with no other name, that no live writer holds locked (a writer
// holds its file's lock from before its first byte until it is renamed or
// removed). Nothing else is touched and no link is followed: a look-alike
// of another user's, a link, a folder or a pipe under such a name stays.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       std::string& error,
                                       std::optional<mode_t> mode = std::nullopt);

// Appends `bytes` with one write to the file at `path`, made with `mode` (less
// the umask) when missing, as root may in a folder others write (as /tmp):
// the folder is reached as WriteFileAtomically reaches it and the file is
// opened by FolderWalk::OpenFile, so a link, anything but a regular file, a
// file with other names and a stranger's file are never written. Concurrent
// appends of up to a pipe buffer's size never mix.
[[nodiscard]] bool AppendToFile(const std::string& path, const std::string& bytes, mode_t mode,
                                std::string& error);

// A fresh name in the folder of `path`: `prefix` and a GUID, short enough for
// any file system whatever the length of `path`'s own name.
std::string TemporaryPathBeside(const std::string& path, const std::string& prefix);

// Writes all `size` bytes, retrying after signals; false with errno set.
[[nodiscard]] bool WriteAllBytes(int fd, const char* data, size_t size);

// Copies `from` from its offset to its end into `to`: in the kernel where it
// can, else in blocks of `blockSize` bytes (64 KiB at most); false with
// errno set.
[[nodiscard]] bool CopyAllBytes(int from, int to, size_t blockSize);

using ScopedFd = platform::ScopedFd;

}  // namespace KIVOUtils
