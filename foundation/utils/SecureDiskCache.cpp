#include "foundation/utils/SecureDiskCache.h"

#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"

namespace KIVOUtils {

namespace {

// The digest input's fixed ends. A reader that checks the cache must use the
// same ones.
constexpr char kHashPrefix[] = "quill";
constexpr char kHashSuffix[] = "SDC";

std::string PathIn(const std::string& folder, const char* name) {
  std::string path = folder;
  return FileUtils::AppendPath(path, name) ? path : std::string();
}

}  // namespace

SecureDiskCache::SecureDiskCache(const std::string& folder)
    : dataPath(PathIn(folder, "_data")),
      metadataPath(PathIn(folder, "_metadata")),
      cookiePath(PathIn(folder, "_cookie")) {}

void SecureDiskCache::writeCacheFile(const std::string& data, const std::string& cookie) {
  for (const std::string* path : {&dataPath, &metadataPath, &cookiePath})
    FileUtils::DeleteFileAtPath(*path);
  std::string folder = dataPath;
  if (FileUtils::GetParentDirectory(folder)) FileUtils::CreateDirectoryAtPath(folder, false);

  if (!FileUtils::CreateFileWithContentAtPath(metadataPath, generateSecretHash(data), nullptr,
                                              true))
    return;
  // A reader checks "_data" against "_metadata", so these failures need no
  // report.
  (void)FileUtils::CreateFileWithContentAtPath(dataPath, data, nullptr, true);
  (void)FileUtils::CreateFileWithContentAtPath(cookiePath, cookie, nullptr, true);
}

std::string SecureDiskCache::generateSecretHash(const std::string& data) const {
  return CryptUtils::getSHA1Hash(kHashPrefix + data + hashSalt + kHashSuffix);
}

}  // namespace KIVOUtils
