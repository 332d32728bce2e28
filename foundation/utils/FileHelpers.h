#pragma once

#include <string>

// The small file functions of the workflow-ID file code.
class FileHelpers {
 public:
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
