#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packages/ZipCentralDirectory.h"

namespace oravo::PackageDownloadManager {

// The AppleDouble files macOS puts under "__MACOSX/" in a ZIP archive: each
// holds, for the file it belongs to, the Finder data, the resource fork and
// the extended attributes that the archive's own entry cannot carry.
class AppleDouble {
 public:
  // One item of a file's metadata, under the name macOS gives it
  // ("com.apple.FinderInfo", "com.apple.ResourceFork", or the extended
  // attribute's own name), and where its bytes lie in the AppleDouble file.
  struct Item {
    std::string name;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static constexpr uint32_t kMagic = 0x00051607;
  static constexpr size_t kFinderInfoSize = 32;

  // Lists the items of the AppleDouble file of `size` bytes that `read`
  // reads. False, with the reason in `why`, when it is not an AppleDouble
  // file or a record points outside it.
  [[nodiscard]] static bool Parse(const ZipCentralDirectory::ReadAt& read, uint64_t size,
                                  std::vector<Item>& items, std::string& why);
};

}  // namespace oravo::PackageDownloadManager
