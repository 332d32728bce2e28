#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Disk image files in the UDIF shape: the data fork (a tar archive of the
// volume's files, written as ustar, see TarArchive.h), then an XML property
// list, then a 512-byte "koly" trailer whose big-endian fields give the data
// fork's and the list's offsets and lengths (the list's at bytes 216 and 224)
// and a CRC32 of the data fork.
//
// Volumes hold folders, regular files and symbolic links that resolve inside
// the volume; modes keep their permission bits (0777) only, less group and
// other write when root attaches the image. Every call answers false with a
// sentence in `error` on failure and never throws.
class DiskImage {
 public:
  // The trailer's facts, validated against the file they came from.
  struct Trailer {
    uint64_t dataForkOffset = 0;
    uint64_t dataForkLength = 0;
    uint64_t plistOffset = 0;
    uint64_t plistLength = 0;
    // Zero when the image carries no data checksum.
    uint32_t dataChecksumType = 0;
    uint32_t dataChecksum = 0;
  };

  // The largest property list read into memory.
  static constexpr uint64_t kMaxPlistLength = 16 * 1024 * 1024;

  // Writes `imagePath` (to a temporary name beside it, then renamed) from the
  // files below `sourceFolder` and the property list text `plist`. Fails on
  // entries a volume cannot hold: other file types, names too long for ustar,
  // links that leave the folder.
  [[nodiscard]] static bool Write(const std::string& sourceFolder, const std::string& plist,
                                  const std::string& imagePath, std::string& error);

  [[nodiscard]] static bool ReadTrailer(const std::string& imagePath, Trailer& trailer,
                                        std::string& error);

  // The property list text held in the image, byte for byte.
  [[nodiscard]] static bool ReadPropertyList(const std::string& imagePath, std::string& plist,
                                             std::string& error);

  // Unpacks the volume into `destination`, which must not exist or be an
  // empty folder; its parent must exist. The files go to a temporary folder
  // beside it that is renamed into place only when everything succeeded, so
  // on failure nothing is left. Hostile entries (absolute names, "..",
  // writes through links, links leaving the volume, sizes past the end,
  // damaged headers) fail the whole extraction. With `verifyChecksum` the
  // data fork must match the trailer's CRC32 first.
  [[nodiscard]] static bool Extract(const std::string& imagePath, const std::string& destination,
                                    bool verifyChecksum, std::string& error);

  // Removes a folder made by Extract with everything in it, whatever modes
  // the image gave its folders. Links in it are removed, never followed.
  [[nodiscard]] static bool RemoveVolume(const std::string& folder, std::string& error);
};

}  // namespace platform
