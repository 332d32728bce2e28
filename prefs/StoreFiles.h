#pragma once

#include <string>

// Sets the permission bits of the file at `path` to 0644. A symbolic link is
// never followed, at the path or among its folders (the call fails). Only a
// regular file with no other name, of root's, the console user's or its
// folder's owner's, is changed; anything else fails. 0 when done or when
// nothing is at the path; -1 for an empty path or a failure. Logged at INFO
// under "OPM".
int setFileAttributesToDefault(const std::string& path);

// The file check of the preferences database that the foundation's file
// helpers (foundation/logging/NativeFileUtils.h) do not give.
namespace StoreFiles {

// True only when a regular file (not a link to one) is at the path: the
// database is opened without following links.
bool RegularFileExists(const std::string& path);

// Makes the empty store file at `path` (an empty file is an empty database)
// with mode 0644, given, when made by root, to the owner of its folder: the
// store root makes in a user's home is that user's. An existing regular file
// is fine. False, with nothing made, for a link or anything but a regular file
// at the path or a link among its folders.
bool CreateStoreFile(const std::string& path);

}  // namespace StoreFiles
