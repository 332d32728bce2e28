#include "foundation/utils/WorkflowID.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/StringUtils.h"

namespace {

using KIVOUtils::FileUtils;
using KIVOUtils::FolderWalk;
using KIVOUtils::ScopedFd;

constexpr size_t kIdLength = 38;  // "{" + 36 + "}"
constexpr char kFallbackId[] = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Holds an exclusive lock on an open folder while alive, so that reading,
// replacing and creating the ID files is one step among processes. Without
// the folder there is no lock; the exclusive creation below still keeps the
// first ID.
class FolderLock {
 public:
  explicit FolderLock(int folder) : fd_(folder) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  const int fd_;
};

// The first kIdLength bytes of the open file, or fewer at its end.
std::string ReadHead(int fd) {
  char bytes[kIdLength];
  size_t got = 0;
  while (got < kIdLength) {
    const ssize_t chunk = read(fd, bytes + got, kIdLength - got);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk <= 0) break;
    got += static_cast<size_t>(chunk);
  }
  return std::string(bytes, got);
}

// The ID held by `name` in the open folder; a file too short to hold one, or
// unreadable, is removed (never a folder) so that a new one can take its
// place. A link planted there is never read through: it is removed like an
// unreadable file.
bool ReadId(int folder, const std::string& name, std::string& id) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const ScopedFd file = FolderWalk::OpenFile(folder, name, O_RDONLY, 0);
  const std::string head = file.valid() ? ReadHead(file.get()) : std::string();
  if (head.size() == kIdLength) {
    id = head;
    return true;
  }
  unlinkat(folder, name.c_str(), 0);
  return false;
}

std::string NewId() {
  std::string uuid;
  StringUtils::GUIDString(uuid);
  return uuid.empty() ? kFallbackId : "{" + uuid + "}";
}

enum class Creation { kCreated, kExists, kFailed };

// Writes `id` to a fresh file in the open folder and links it in as `name`,
// which is refused (kExists) when another writer came first. The file is the
// console user's, whose own runs read and replace it.
Creation CreateExclusively(int folder, const std::string& name, const std::string& id) {
  std::string guid;
  StringUtils::GUIDString(guid);
  const std::string temporary = name + ".tmp." + guid;
  ScopedFd file = FolderWalk::OpenFile(folder, temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
  if (!file.valid()) return Creation::kFailed;
  bool written =
      FolderWalk::SetAttributes(file.get(), kFileMode, FolderWalk::ConsoleUserOwner(), folder) &&
      KIVOUtils::WriteAllBytes(file.get(), id.data(), id.size()) && fsync(file.get()) == 0;
  written = file.Close() && written;
  Creation result = Creation::kFailed;
  if (written && linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0)
    result = Creation::kCreated;
  else if (written && errno == EEXIST)
    result = Creation::kExists;
  unlinkat(folder, temporary.c_str(), 0);
  return result;
}

// ".../Oravo/KIVO" on disk, its two folders made for the console user where
// missing; "" when the user's support folder cannot be had.
std::string KivoFolder() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, folder)) return "";
  folder += "/Oravo";
  FileHelpers::createFolder(folder, kFolderMode, true);
  folder += "/KIVO";
  FileHelpers::createFolder(folder, kFolderMode, true);
  return folder;
}

std::string PathIn(const std::string& folder, int kind) {
  if (folder.empty()) return "";
  switch (kind) {
    case WorkflowID::kBootstrapWorkflow:
      return folder + "/temp_rez_wid";
    case WorkflowID::kInstallerWorkflow:
      return folder + "/temp_ins_rez_wid";
    default:
      return folder;
  }
}

}  // namespace

std::string WorkflowID::GetFilePath(int kind) { return PathIn(KivoFolder(), kind); }

std::string WorkflowID::GetOrCreate(kivo::AbstractLogger* logger, int kind) {
  const std::string path = PathIn(KivoFolder(), kind);
  // Everything below goes through the folder's descriptor: a folder swapped
  // for a link meanwhile leads nowhere.
  std::string folderPath, name;
  ScopedFd folder;
  if (FolderWalk::Split(path, folderPath, name)) folder = FolderWalk::Open(folderPath);
  FolderLock lock(folder.get());
  std::string id;
  if (folder.valid() && ReadId(folder.get(), name, id)) return id;
  id = NewId();
  const Creation creation =
      folder.valid() ? CreateExclusively(folder.get(), name, id) : Creation::kFailed;
  if (creation == Creation::kCreated) return id;
  std::string firstId;
  if (creation == Creation::kExists && ReadId(folder.get(), name, firstId)) return firstId;
  if (logger != nullptr)
    logger->log(kivo::WARN, "", "WorkflowID", "Failed to create workflowID file at: %s",
                path.c_str());
  return id;
}
