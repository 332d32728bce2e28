#pragma once

#include <string>

// Sets the permission bits of the file at `path` to 0644. A symbolic link is
// never followed (the call fails). 0 when done or when nothing is at the
// path; -1 for an empty path or a failure. Logged at INFO under "OPM".
int setFileAttributesToDefault(const std::string& path);

// The file operations of the preferences database.
namespace StoreFiles {

// True only when a regular file (not a link to one) is at the path.
bool RegularFileExists(const std::string& path);
// Removes the last path component in place; false when no shorter path results.
bool RemoveFileSpec(std::string& path);
// Creates the folder and its missing parents with mode 0775; an existing
// folder is success.
bool CreateDirectoryPath(const std::string& path);
// True when no non-folder is at the path or it was removed (a link itself,
// never its target); false, logged at FATAL, when the removal failed.
bool DeleteFileIfExists(const std::string& path);

}  // namespace StoreFiles
