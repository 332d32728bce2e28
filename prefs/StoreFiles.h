#pragma once

#include <string>

// Sets the permission bits of the file at `path` to 0644. A symbolic link is
// never followed (the call fails). 0 when done or when nothing is at the
// path; -1 for an empty path or a failure. Logged at INFO under "OPM".
int setFileAttributesToDefault(const std::string& path);

// The file check of the preferences database that the foundation's file
// helpers (foundation/logging/NativeFileUtils.h) do not give.
namespace StoreFiles {

// True only when a regular file (not a link to one) is at the path: the
// database is opened without following links.
bool RegularFileExists(const std::string& path);

}  // namespace StoreFiles
