#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace oravo::PackageDownloadManager {

// What minizip keeps to itself: where a ZIP archive's central directory
// lies, read from its end-of-central-directory record (and the ZIP64 record
// that one points at), and where an entry's local header lies, read from
// the entry's central-directory record.
class ZipCentralDirectory {
 public:
  // Reads exactly `size` bytes at `offset` of the archive; false when it
  // cannot (the archive is shorter, or a read failed).
  using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

  struct Location {
    uint64_t offset = 0;   // of the central directory in the file
    uint64_t size = 0;     // of the central directory in bytes
    uint64_t entries = 0;  // entries it lists
    // Bytes in front of the archive proper (a self-extractor's stub):
    // offsets the archive records count from there.
    uint64_t bytesBefore = 0;
  };

  // Finds the last end-of-central-directory record in the final 65,557 bytes
  // of an archive of `fileSize` bytes, following it to the ZIP64 record when
  // its fields overflow. False when there is none, or it does not fit the
  // file.
  [[nodiscard]] static bool Locate(const ReadAt& read, uint64_t fileSize, Location& location);

  // The position in the file of the local header of the entry whose
  // central-directory record lies at `recordOffset` (an offset as the
  // archive records count it, as minizip's unzGetOffset64 gives it).
  [[nodiscard]] static bool LocalHeaderOffset(const ReadAt& read, const Location& location,
                                              uint64_t recordOffset, uint64_t& offset);
};

}  // namespace oravo::PackageDownloadManager
