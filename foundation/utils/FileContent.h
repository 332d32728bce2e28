#pragma once

#include <cstddef>
#include <string>

namespace KIVOUtils {

// A file's whole content, read and written for callers that log their own
// failures: each call is false on failure and sets `error` to a line naming
// the path (and the errno, where there is one).

// The whole file at `path` into `bytes` (left unchanged on failure); a file
// of more than `limit` bytes fails with "File is too large".
[[nodiscard]] bool ReadFileContent(const std::string& path, size_t limit, std::string& bytes,
                                   std::string& error);

// The file operations' link check: a symbolic link among the parent folders
// refuses the path; a link at the path itself is deleted, so a write cannot
// go through it.
[[nodiscard]] bool CheckPathLinks(const std::string& path, std::string& error);

// Writes to a fresh temporary file beside `path`, syncs it and renames it
// over `path`, so readers see the old file or the whole new one. The
// temporary file is removed on failure.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       std::string& error);

}  // namespace KIVOUtils
