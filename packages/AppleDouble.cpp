/*
 * Reads an AppleDouble file through a positioned-read callback and turns its resource fork, Finder
 * data and extended attributes into named byte ranges of that file. Parse checks the magic and
 * version, then walks the fixed-size entry table. When a Finder data entry is long enough,
 * ParseAttributes looks for the "ATTR" block after its first 32 bytes. Offsets and lengths are
 * checked with Inside before they are read or kept, and the first failure ends the parse with a
 * reason in `why`.
 */
#include "packages/AppleDouble.h"

namespace oravo::PackageDownloadManager {

namespace {

constexpr uint32_t kVersion = 0x00020000;
constexpr size_t kHeaderSize = 26;  // magic, version, 16 filler bytes, entry count
constexpr size_t kEntrySize = 12;   // id, offset, length
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
// macOS extends the Finder data with its extended attributes: after the 32
// bytes of Finder data and 2 bytes of padding comes an "ATTR" header, then
// its entries, each aligned to 4 bytes.
constexpr uint32_t kAttributesMagic = 0x41545452;  // "ATTR"
constexpr size_t kAttributesPadding = 2;
constexpr size_t kAttributesHeaderSize = 36;
constexpr size_t kAttributeEntrySize = 11;  // offset, length, flags, name length

uint16_t Be16(const unsigned char* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
uint32_t Be32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

// Subtracts instead of adding so offset + length cannot overflow. For offset 10, length 5 and size
// 14, the check is 5 <= 4, which is false.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The extended attributes that follow the Finder data at `finderAt`, within
// the Finder data entry's `extent`; none when there is no "ATTR" header.
bool ParseAttributes(const ZipCentralDirectory::ReadAt& read, uint64_t size, uint64_t finderAt,
                     uint64_t extent, std::vector<AppleDouble::Item>& items, std::string& why) {
  const uint64_t headerAt = finderAt + AppleDouble::kFinderInfoSize + kAttributesPadding;
  unsigned char header[kAttributesHeaderSize];
  // A missing, unreadable or non-ATTR header is not an error: it returns true with no attributes.
  if (headerAt + kAttributesHeaderSize > extent || !read(headerAt, header, sizeof header) ||
      Be32(header) != kAttributesMagic)
    return true;
  // The attribute count is in the last two bytes of the 36-byte header.
  const uint16_t count = Be16(header + 34);
  uint64_t entryAt = headerAt + kAttributesHeaderSize;
  for (uint16_t i = 0; i < count; ++i) {
    // The buffer holds the 11-byte record plus the longest name a one-byte length can give.
    unsigned char entry[kAttributeEntrySize + 255];
    if (!Inside(entryAt, kAttributeEntrySize, extent) ||
        !read(entryAt, entry, kAttributeEntrySize)) {
      why = "an attribute record lies outside its entry";
      return false;
    }
    const size_t nameLength = entry[10];  // with its NUL
    // Since the length counts the NUL, 0 is refused and the name's last byte must be that NUL.
    if (nameLength == 0 || !Inside(entryAt, kAttributeEntrySize + nameLength, extent) ||
        !read(entryAt + kAttributeEntrySize, entry + kAttributeEntrySize, nameLength) ||
        entry[kAttributeEntrySize + nameLength - 1] != '\0') {
      why = "an attribute name is malformed";
      return false;
    }
    AppleDouble::Item item;
    // assign stops at the first NUL, so a name with an earlier NUL comes out shorter, and an empty
    // one is refused below.
    item.name.assign(reinterpret_cast<const char*>(entry + kAttributeEntrySize));
    item.offset = Be32(entry);
    item.length = Be32(entry + 4);
    if (item.name.empty() || !Inside(item.offset, item.length, size)) {
      why = "an attribute's data lies outside the file";
      return false;
    }
    items.push_back(item);
    // The next record starts at the next multiple of 4. An 11-byte record with a 16-byte name
    // gives 27, rounded up to 28.
    entryAt += (kAttributeEntrySize + nameLength + 3) & ~static_cast<uint64_t>(3);
  }
  return true;
}

}  // namespace

bool AppleDouble::Parse(const ZipCentralDirectory::ReadAt& read, uint64_t size,
                        std::vector<Item>& items, std::string& why) {
  items.clear();
  unsigned char header[kHeaderSize];
  if (size < kHeaderSize || !read(0, header, sizeof header) || Be32(header) != kMagic ||
      Be32(header + 4) != kVersion) {
    why = "it is not an AppleDouble file";
    return false;
  }
  // The entry count is in bytes 24 and 25, after the 16 filler bytes.
  const uint16_t count = Be16(header + 24);
  for (uint16_t i = 0; i < count; ++i) {
    unsigned char entry[kEntrySize];
    // Entry i lies at 26 + 12 * i, so entry 0 is at 26 and entry 1 at 38.
    const uint64_t entryAt = kHeaderSize + static_cast<uint64_t>(i) * kEntrySize;
    if (!Inside(entryAt, kEntrySize, size) || !read(entryAt, entry, sizeof entry)) {
      why = "its entry list runs past its end";
      return false;
    }
    const uint32_t id = Be32(entry);
    const uint64_t offset = Be32(entry + 4);
    const uint64_t length = Be32(entry + 8);
    if (!Inside(offset, length, size)) {
      why = "an entry's data lies outside the file";
      return false;
    }
    // An empty resource fork is skipped, and entry ids other than 2 and 9 are ignored.
    if (id == kResourceForkId && length > 0) {
      items.push_back({"com.apple.ResourceFork", offset, length});
    } else if (id == kFinderInfoId && length >= kFinderInfoSize) {
      // Only the first 32 bytes count as Finder data. The rest of the entry, up to offset +
      // length, is where the attributes are looked for.
      items.push_back({"com.apple.FinderInfo", offset, kFinderInfoSize});
      if (!ParseAttributes(read, size, offset, offset + length, items, why)) return false;
    }
  }
  return true;
}

}  // namespace oravo::PackageDownloadManager
