#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "testing/TempRoot.h"

namespace testing_support {

// The whole file as bytes; empty when it cannot be read, so a test may poll
// for a file that is not there yet.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces `path` with `bytes`, making its parent folders first. A failure
// fails the calling test: what follows would not test what it means to.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.flush();
  if (!out) ADD_FAILURE() << "Failed to write " << path;
}

// As above, then sets the file's permission bits to `mode`.
inline void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  WriteFile(path, bytes);
  if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "Failed to set the mode of " << path;
}

// Replaces the root's facts file (".platform-facts.json") with `json`.
inline void WriteFacts(const TempRoot& root, const std::string& json) {
  WriteFile(root.Under(".platform-facts.json"), json);
}

// A bundle folder: Contents/Info.plist holding `infoPlist`, and the main
// executable Contents/MacOS/<executable> (mode 0755) holding `program`.
inline void WriteBundle(const std::string& bundle, const std::string& infoPlist,
                        const std::string& executable, const std::string& program) {
  WriteFile(bundle + "/Contents/Info.plist", infoPlist);
  WriteFile(bundle + "/Contents/MacOS/" + executable, program, 0755);
}

// The permission bits of `path` itself (a link is not followed); 0 when it
// does not exist.
inline mode_t FileMode(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names in `folder`, sorted; empty when it cannot be listed.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
