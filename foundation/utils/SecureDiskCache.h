#pragma once

#include <string>

namespace KIVOUtils {

// One block of data cached in a folder of its own: "_data" holds the bytes,
// "_metadata" a keyed SHA-1 digest of them, "_cookie" the caller's cookie
// text. A reader must treat a missing or mismatching "_metadata" as no cache.
class SecureDiskCache {
 public:
  // Computes the three paths below `folder`; touches no file.
  explicit SecureDiskCache(const std::string& folder);

  // Replaces the three files, each written whole and atomically, creating
  // the folder when needed. The data and the cookie are written only after
  // the digest was; nothing is reported.
  void writeCacheFile(const std::string& data, const std::string& cookie);
  // 40 upper-case hexadecimal digits.
  std::string generateSecretHash(const std::string& data) const;

 private:
  std::string dataPath;
  std::string metadataPath;
  std::string cookiePath;
  std::string hashSalt;  // taken in after the data; nothing sets it
};

}  // namespace KIVOUtils
