#include "foundation/utils/FileHelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "foundation/utils/StringUtils.h"

namespace {

constexpr int kEmptyPathError = -80;

}  // namespace

bool FileHelpers::fileExists(const char* path) {
  struct stat info {};
  return path != nullptr && lstat(path, &info) == 0;
}

bool FileHelpers::deleteFile(const std::string& path, int& error) {
  if (path.empty()) {
    error = kEmptyPathError;
    return false;
  }
  if (!fileExists(path.c_str())) return true;
  if (std::remove(path.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool FileHelpers::createUUIDString(std::string& out) { return StringUtils::GUIDString(out); }
