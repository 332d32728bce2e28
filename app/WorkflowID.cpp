#include "app/WorkflowID.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"

namespace {

using KIVOUtils::FileUtils;

constexpr size_t kIdLength = 38;  // "{" + 36 + "}"
constexpr char kFallbackId[] = "{WDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
constexpr size_t kMaxFileSize = size_t{256} << 20;  // as any text file read whole

// Holds an exclusive lock on a folder while alive, so that reading, replacing
// and creating the ID files is one step among processes. Without the folder
// there is no lock; the exclusive creation below still keeps the first ID.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  const int fd_;
};

// The ID held at `path`; a file too short to hold one, or unreadable, is
// removed (never a folder) so that a new one can take its place. A link
// planted there is never read through: it is removed like an unreadable file.
bool ReadId(const std::string& path, std::string& id) {
  if (path.empty() || !FileUtils::PathExists(path)) return false;
  std::string content, error;
  if (KIVOUtils::ReadFileContent(path, kMaxFileSize, content, error,
                                 KIVOUtils::FinalLink::kRefuse) &&
      content.size() >= kIdLength) {
    id = content.substr(0, kIdLength);
    return true;
  }
  unlink(path.c_str());
  return false;
}

std::string NewId() {
  std::string uuid;
  StringUtils::GUIDString(uuid);
  return uuid.empty() ? kFallbackId : "{" + uuid + "}";
}

enum class Creation { kCreated, kExists, kFailed };

// Writes `id` to a fresh file beside `path` and links it in as `path`, which
// is refused (kExists) when another writer came first.
Creation CreateExclusively(const std::string& path, const std::string& id) {
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Creation::kFailed;
  }
  if (fd < 0) return Creation::kFailed;
  bool written = KIVOUtils::WriteAllBytes(fd, id.data(), id.size()) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  Creation result = Creation::kFailed;
  if (written && link(temporary.c_str(), path.c_str()) == 0)
    result = Creation::kCreated;
  else if (written && errno == EEXIST)
    result = Creation::kExists;
  unlink(temporary.c_str());
  return result;
}

// ".../Oravo/KIVO" on disk, its two folders made where missing; "" when the
// user's support folder cannot be had.
std::string KivoFolder() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, folder)) return "";
  folder += "/Oravo";
  FileHelpers::createFolder(folder, 0755, false);
  folder += "/KIVO";
  FileHelpers::createFolder(folder, 0755, false);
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
  const std::string folder = KivoFolder();
  const std::string path = PathIn(folder, kind);
  FolderLock lock(folder);
  std::string id;
  if (ReadId(path, id)) return id;
  id = NewId();
  const Creation creation = path.empty() ? Creation::kFailed : CreateExclusively(path, id);
  if (creation == Creation::kCreated) return id;
  std::string firstId;
  if (creation == Creation::kExists && ReadId(path, firstId)) return firstId;
  if (logger != nullptr)
    logger->log(kivo::WARN, "", "WorkflowID", "Failed to create workflowID file at: %s",
                path.c_str());
  return id;
}
