#pragma once

#include <sys/types.h>

#include <string>

// The small file functions of the workflow-ID file code.
class FileHelpers {
 public:
  // Makes the folder `path` with `mode` (past the umask) when it is missing
  // and, with `toConsoleUser`, gives it to the console user when one is
  // signed in. The new folder is opened without following links before its
  // mode and owner are set, so a link put in its place is never followed. An
  // existing one is left as it is.
  static void createFolder(const std::string& path, mode_t mode, bool toConsoleUser);
  // True when anything exists at `path` (a dangling link included); false
  // for a null path.
  static bool fileExists(const char* path);
  // Removes the file, link or empty folder at `path` when there is one (true
  // when nothing is there). On failure `error` is the errno and the answer
  // false; an empty path sets `error` to -80 and deletes nothing.
  [[nodiscard]] static bool deleteFile(const std::string& path, int& error);
  // A new random UUID as GUID text. Always true.
  static bool createUUIDString(std::string& out);
};
