/*
 * Small file-system helpers: making one folder through a descriptor on its parent, checking for an
 * item without following links, removing one item, and making GUID text. createFolder splits the
 * path so that FolderWalk walks only the parent, and MakeIn then creates the last name inside that
 * open folder.
 */
#include "foundation/utils/FileHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"

namespace {

// Negative, so it can never equal an errno value, which is always positive.
constexpr int kEmptyPathError = -80;

}  // namespace

void FileHelpers::createFolder(const std::string& path, mode_t mode, bool toConsoleUser) {
  std::string parent, name;
  if (!KIVOUtils::FolderWalk::Split(path, parent, name)) return;
  const KIVOUtils::ScopedFd folder = KIVOUtils::FolderWalk::Open(parent);
  if (!folder.valid()) return;
  const auto owner = toConsoleUser ? KIVOUtils::FolderWalk::ConsoleUserOwner() : std::nullopt;
  (void)KIVOUtils::FolderWalk::MakeIn(folder.get(), name, mode, owner);
}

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
