#pragma once

#include <sys/types.h>

#include <string>

// The small file functions of the workflow-ID file code.
class FileHelpers {
 public:
  // Makes the folder `path` with exactly `mode` when it is missing; an
  // existing one is left as it is. Run as root, the new folder is given to
  // the console user with `toConsoleUser` (when one is signed in), else to the
  // owner of the folder it is made in. A link on the way is followed only
  // where FolderWalk follows one (root or this process's user alone could
  // have put it); one at `path` itself never is.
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
