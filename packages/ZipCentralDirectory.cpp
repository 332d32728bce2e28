/*
 * Reads the ZIP structures needed to place entries in the file. Locate scans the archive's tail
 * for the end record and follows the ZIP64 records when its fields overflow. It also works out how
 * many bytes lie in front of the archive. LocalHeaderOffset uses that Location to turn an entry's
 * central-record offset into a file position. All reads go through the caller's ReadAt, and every
 * field is little-endian.
 */
#include "packages/ZipCentralDirectory.h"

#include <algorithm>
#include <vector>

namespace oravo::PackageDownloadManager {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;           // "PK\5\6"
constexpr uint32_t kZip64EndSignature = 0x06064b50;      // "PK\6\6"
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
constexpr uint32_t kCentralSignature = 0x02014b50;       // "PK\1\2"
// Fixed sizes: the end record without its comment, the ZIP64 locator, the ZIP64 end record up to
// its offset field, and a central record before its name.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;

uint16_t Le16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Le32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
uint64_t Le64(const unsigned char* at) {
  return static_cast<uint64_t>(Le32(at)) | static_cast<uint64_t>(Le32(at + 4)) << 32;
}

// Fills the location from the ZIP64 record the locator just before the
// end record at `endAt` points at; `recordAt` is where that record lies.
bool ReadZip64(const ZipCentralDirectory::ReadAt& read, uint64_t endAt,
               ZipCentralDirectory::Location& location, uint64_t& recordAt) {
  unsigned char locator[kZip64LocatorSize];
  if (endAt < kZip64LocatorSize || !read(endAt - kZip64LocatorSize, locator, sizeof locator) ||
      Le32(locator) != kZip64LocatorSignature)
    return false;
  // Offset 8 of the locator is the ZIP64 end record's position as the archive counts it.
  recordAt = Le64(locator + 8);
  // The record must lie before the locator; a stub in front moves it.
  unsigned char record[kZip64EndSize];
  const uint64_t limit = endAt - kZip64LocatorSize;
  if (recordAt > limit || limit - recordAt < kZip64EndSize ||
      !read(recordAt, record, sizeof record) || Le32(record) != kZip64EndSignature)
    return false;
  // Total entries, directory size and directory offset, each 8 bytes wide.
  location.entries = Le64(record + 32);
  location.size = Le64(record + 40);
  location.offset = Le64(record + 48);
  return true;
}

}  // namespace

bool ZipCentralDirectory::Locate(const ReadAt& read, uint64_t fileSize, Location& location) {
  if (fileSize < kEndSize) return false;
  // The comment length is 16 bits, so the end record starts within the last 22 + 65,535 bytes, or
  // anywhere in a shorter file.
  const uint64_t tail = std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
  std::vector<unsigned char> bytes(static_cast<size_t>(tail));
  const uint64_t tailAt = fileSize - tail;
  if (!read(tailAt, bytes.data(), bytes.size())) return false;
  // Scans backwards from the last place a whole 22-byte record fits, so the record nearest the
  // file's end wins. With a 30-byte tail, `at` runs from 8 down to 0.
  for (size_t at = bytes.size() - kEndSize + 1; at-- > 0;) {
    const unsigned char* end = bytes.data() + at;
    if (Le32(end) != kEndSignature) continue;
    const uint64_t endAt = tailAt + at;
    Location found;
    found.entries = Le16(end + 10);
    found.size = Le32(end + 12);
    found.offset = Le32(end + 16);
    uint64_t recordAt = endAt;
    // A saturated field means the real values are in the ZIP64 record; recordAt then becomes that
    // record's position, where the directory ends instead.
    if (found.entries == 0xFFFF || found.size == 0xFFFFFFFF || found.offset == 0xFFFFFFFF) {
      if (!ReadZip64(read, endAt, found, recordAt)) return false;
    }
    // The directory ends where its end record starts; what the records miss
    // of that distance lies in front of the archive.
    if (found.offset > recordAt || found.size > recordAt - found.offset) return false;
    // With a 10-byte stub, a 22-byte body and a c-byte directory, recordAt is 32 + c. The stored
    // offset is 22, so bytesBefore = 10 and the offset moves to 32.
    found.bytesBefore = recordAt - (found.offset + found.size);
    found.offset += found.bytesBefore;
    location = found;
    return true;
  }
  return false;
}

bool ZipCentralDirectory::LocalHeaderOffset(const ReadAt& read, const Location& location,
                                            uint64_t recordOffset, uint64_t& offset) {
  unsigned char record[kCentralSize];
  const uint64_t recordAt = recordOffset + location.bytesBefore;
  // The comparison catches the addition wrapping round.
  if (recordAt < recordOffset || !read(recordAt, record, sizeof record) ||
      Le32(record) != kCentralSignature)
    return false;
  // The local header offset as the archive counts it.
  uint64_t relative = Le32(record + 42);
  if (relative == 0xFFFFFFFF) {
    // The ZIP64 extra field holds, in this order, those of the uncompressed
    // size, the compressed size and the offset that overflowed.
    const uint16_t nameLength = Le16(record + 28);
    const uint16_t extraLength = Le16(record + 30);
    std::vector<unsigned char> extra(extraLength);
    if (!read(recordAt + kCentralSize + nameLength, extra.data(), extra.size())) return false;
    // The uncompressed size (at 24) and compressed size (at 20) each take 8 bytes ahead of the
    // offset when saturated; with both saturated, the offset sits at bytes 16 to 23 of the field's
    // data.
    size_t skip =
        (Le32(record + 24) == 0xFFFFFFFF ? 8 : 0) + (Le32(record + 20) == 0xFFFFFFFF ? 8 : 0);
    bool found = false;
    for (size_t at = 0; at + 4 <= extra.size();) {
      const uint16_t id = Le16(&extra[at]);
      const size_t length = Le16(&extra[at + 2]);
      // A field running past the extra data stops the search without a result.
      if (at + 4 + length > extra.size()) break;
      if (id == kZip64ExtraId && skip + 8 <= length) {
        relative = Le64(&extra[at + 4 + skip]);
        found = true;
        break;
      }
      at += 4 + length;
    }
    if (!found) return false;
  }
  offset = relative + location.bytesBefore;
  // False when adding bytesBefore wraps round.
  return offset >= relative;
}

}  // namespace oravo::PackageDownloadManager
