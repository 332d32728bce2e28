// The ZIP reading path against any bytes: the end-of-central-directory
// reader on its own, then the whole archive listed and unpacked into a
// folder of the target's root. Nothing may appear beside that folder, and no
// link inside it may lead out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "download/fuzz/FuzzRoot.h"
#include "packages/UnzipHandler.h"
#include "packages/ZipCentralDirectory.h"

namespace {

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::UnzipHandler;
using oravo::PackageDownloadManager::UZ_FileInfo;
using oravo::PackageDownloadManager::ZipCentralDirectory;
using oravo::PackageDownloadManager::ZLibCallbackAction;
using oravo::PackageDownloadManager::ZLibCBData;

// Large entries are cut short: the target looks for faults, not disk space.
constexpr uint64_t kMaxBytes = 4 * 1024 * 1024;

// The count in context is one total shared by every entry of the unzip. Once it passes kMaxBytes,
// say at 4 MiB plus one byte, every later chunk answers stop.
ZLibCallbackAction Budget(ZLibCBData* data) {
  auto* written = static_cast<uint64_t*>(data->context);
  *written += data->byteCount;
  return *written > kMaxBytes ? oravo::PackageDownloadManager::ZLIB_CB_STOP
                              : oravo::PackageDownloadManager::ZLIB_CB_CONTINUE;
}

// The trailing "/" in the prefix keeps "/r/dest2" from counting as inside "/r/dest".
bool Inside(const fs::path& path, const fs::path& folder) {
  const std::string text = path.string(), prefix = folder.string() + "/";
  return text == folder.string() || text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// "tmp" is made before any input runs, and the check after each unzip allows it beside the
// destination.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ignored;
  fs::create_directories(FuzzRoot() + "/tmp", ignored);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ZipCentralDirectory::ReadAt read = [&](uint64_t offset, void* buffer, size_t length) {
    // Comparing offset first keeps size - offset from wrapping.
    if (offset > size || length > size - offset) return false;
    std::memcpy(buffer, data + offset, length);
    return true;
  };
  ZipCentralDirectory::Location location;
  if (ZipCentralDirectory::Locate(read, size, location)) {
    Require(location.offset + location.size <= size, "the central directory lies in the file");
    uint64_t offset = 0;
    // Up to 8 entry indexes are probed, and fewer for inputs shorter than 8 bytes. Their results
    // are ignored, so only a crash or a failed Require counts.
    for (uint64_t at = 0; at < 8 && at < size; ++at)
      (void)ZipCentralDirectory::LocalHeaderOffset(read, location, at, offset);
  }

  const fs::path root = FuzzRoot();
  const fs::path archive = root / "input.zip";
  const fs::path destination = root / "dest";
  std::error_code ignored;
  // The previous input's output is cleared, so the checks below see only this input's files.
  fs::remove_all(destination, ignored);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  UnzipHandler handler(archive.c_str());
  unsigned listed = 0;
  // The listing stops after 64 entries, however many the directory claims.
  for (bool more = handler.gotoFirstFile(nullptr); more && listed < 64;
       more = handler.gotoNextFile(nullptr), ++listed) {
    UZ_FileInfo info;
    if (handler.getFileInfo(info))
      Require(info.localHeaderOffset < size, "a local header lies in the file");
  }
  uint64_t written = 0;
  // One counter for the whole unzip, so the budget bounds the archive's total output, not each
  // entry.
  handler.setCallback(&Budget, &written);
  (void)handler.unzip(archive.c_str(), destination.c_str(), false, UnzipHandler::kEntryModes);

  // An iteration error ends the walk quietly instead of failing the input.
  for (fs::directory_iterator it(root, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    Require(name == "input.zip" || name == "dest" || name == "tmp",
            "nothing is made beside the destination");
  }
  // The root is resolved first, so resolved link targets are compared with a path that is itself
  // resolved.
  const fs::path real = fs::weakly_canonical(root, ignored) / "dest";
  for (fs::recursive_directory_iterator it(destination, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    if (!it->is_symlink(ignored)) continue;
    std::error_code loop;  // a loop of links leads nowhere
    // Chained links are followed to their final target; a loop sets loop and the link is skipped.
    const fs::path target = fs::weakly_canonical(it->path(), loop);
    if (!loop) Require(Inside(target, real), "every link stays inside the destination");
  }
  return 0;
}
