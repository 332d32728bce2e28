#pragma once

#include <string>

// C-style file and folder helpers of the preferences store. Failures they log
// go through the application's Logger with the tag "Native-Utils".

// Removes the last path component ("/a/b/" gives "/a", "/a" gives "/", "a"
// gives ""). False, and `path` unchanged, for an empty path.
bool utilRemoveFileSpec(std::string& path);
// True only for an existing item that is not a folder (links followed).
bool utilFileExitsAtPath(const std::string& path);
// The mount point of the volume holding `path` (which need not exist yet);
// false, logged at ERROR, when there is none.
[[nodiscard]] bool util_getVolumePath(const std::string& path, std::string& volume);

// utilCreateDirectoryPathWithAttributes(path, -1, -1, 0775).
[[nodiscard]] bool utilCreateDirectoryPath(std::string& path, bool unused);
// Makes `path` and its missing parents with exactly `mode`, never through a
// link a user could have planted (KIVOUtils::FolderWalk). When both `owner`
// and `group` are given (neither is -1), the folder at `path` (made or
// already there) and each parent made are given them; otherwise a folder made
// by root belongs to the owner of the folder it is made in. False for a null
// path, when a folder cannot be made or set, or when something other than a
// folder is at `path`.
[[nodiscard]] bool utilCreateDirectoryPathWithAttributes(const char* path, unsigned int owner,
                                                         unsigned int group, unsigned short mode);

// True when no non-folder is at `path` afterwards: removes one that is there
// (a link itself, never its target); a failure, or a link among the folders
// of `path` a user could have planted, is logged at FATAL and false.
[[nodiscard]] bool utilDeleteFileIfExitsAtPath(const std::string& path, bool unused);

// Copies the folder `source` to `destination` with "/usr/bin/ditto"
// ("--noqtn", source, destination) and waits for it. True only when the tool
// exists, `source` is a folder and the tool exits with 0.
[[nodiscard]] bool utilCopySrcFolderToDstFolder(const std::string& source,
                                                const std::string& destination, bool unused1,
                                                bool unused2);

// The home folder, "/Users/<name>" below the root, of the current effective
// user, made when missing. Always true.
bool util_getUserFolderPath(std::string& path);
// The same for the console user: the effective user is switched to it while
// the folder is read. Always true.
bool utilGetUserFolderPath(std::string& path);
// The current effective user's Library/Application Support, made when
// missing; false, logged at WARN, when it cannot be made.
[[nodiscard]] bool utilGetUserAppDataFolder(std::string& path);
// "/Library/Application Support/Oravo" below the root. Always true.
bool utilGetOCFPath(std::string& path);
