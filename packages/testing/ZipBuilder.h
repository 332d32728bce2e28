#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Writes ZIP archives for tests, hostile ones included: any entry name, Unix
// modes (or none), links, folders, and stored entries whose CRC or length
// lie. Made with minizip's writer.
class ZipBuilder {
 public:
  // A regular file; `mode` holds the permission bits (0: no mode at all,
  // as archives made elsewhere than on Unix).
  ZipBuilder& File(const std::string& name, const std::string& data, uint32_t mode = 0644) {
    items_.push_back({name, data, mode == 0 ? 0 : (S_IFREG | mode), Z_DEFLATED, false, 0, 0});
    return *this;
  }
  ZipBuilder& Folder(const std::string& name, uint32_t mode = 0755) {
    items_.push_back({name, "", S_IFDIR | mode, 0, false, 0, 0});
    return *this;
  }
  ZipBuilder& Link(const std::string& name, const std::string& target) {
    items_.push_back({name, target, S_IFLNK | 0777, Z_DEFLATED, false, 0, 0});
    return *this;
  }
  // A stored file whose records claim `crc` and `size` whatever its bytes.
  ZipBuilder& Lying(const std::string& name, const std::string& data, uint32_t crc, uint64_t size) {
    items_.push_back({name, data, S_IFREG | 0644, 0, true, crc, size});
    return *this;
  }
  // The CRC-32 of the bytes, for Lying entries that tell the truth in part.
  static uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }

  // False when minizip failed to write the archive.
  bool Write(const std::string& path) const {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) return false;
    bool written = true;
    for (const Item& item : items_) {
      zip_fileinfo info{};
      info.external_fa = static_cast<uLong>(item.mode) << 16;
      if ((item.mode & S_IFMT) == S_IFDIR) info.external_fa |= 0x10;  // MS-DOS folder bit
      constexpr uLong kMadeOnUnix = 3 << 8 | 20;
      written = written && zipOpenNewFileInZip4_64(
                               zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                               item.method, Z_DEFAULT_COMPRESSION, item.lying ? 1 : 0, -MAX_WBITS,
                               8, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0, 0) == ZIP_OK;
      written = written && (item.data.empty() ||
                            zipWriteInFileInZip(zip, item.data.data(),
                                                static_cast<unsigned>(item.data.size())) == ZIP_OK);
      written = written && (item.lying ? zipCloseFileInZipRaw64(zip, item.size, item.crc)
                                       : zipCloseFileInZip(zip)) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && written;
  }

 private:
  struct Item {
    std::string name;
    std::string data;
    uint32_t mode;
    int method;
    bool lying;
    uint32_t crc;
    uint64_t size;
  };
  std::vector<Item> items_;
};

// The bytes of an AppleDouble file as macOS writes one: Finder data (32
// bytes) extended by extended attributes, and a resource fork.
inline std::string AppleDoubleFile(
    const std::string& finderInfo,
    const std::vector<std::pair<std::string, std::string>>& attributes,
    const std::string& resourceFork) {
  const auto be = [](std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  // Header, two entries, Finder data and padding: 84 bytes; "ATTR" header: 36.
  std::string entries;
  for (const auto& [name, value] : attributes) {
    std::string entry;
    be(entry, 0, 4);  // data offset, filled in below
    be(entry, value.size(), 4);
    be(entry, 0, 2);
    be(entry, name.size() + 1, 1);
    entry += name;
    entry.push_back('\0');
    while (entry.size() % 4 != 0) entry.push_back('\0');
    entries += entry;
  }
  const uint64_t dataStart = 84 + 36 + entries.size();
  uint64_t at = dataStart;
  std::string data;
  size_t entryAt = 0;
  for (const auto& [name, value] : attributes) {
    for (int i = 0; i < 4; ++i)
      entries[entryAt + i] = static_cast<char>(at >> (8 * (3 - i)) & 0xFF);
    data += value;
    at += value.size();
    entryAt += (11 + name.size() + 1 + 3) & ~size_t(3);
  }
  const uint64_t finderLength = at - 50;
  std::string out;
  be(out, 0x00051607, 4);
  be(out, 0x00020000, 4);
  out.append(16, '\0');
  be(out, 2, 2);
  be(out, 9, 4);  // Finder data
  be(out, 50, 4);
  be(out, finderLength, 4);
  be(out, 2, 4);  // resource fork
  be(out, at, 4);
  be(out, resourceFork.size(), 4);
  std::string finder = finderInfo;
  finder.resize(32, '\0');
  out += finder;
  out.append(2, '\0');
  be(out, 0x41545452, 4);  // "ATTR"
  be(out, 0, 4);
  be(out, at, 4);  // total size
  be(out, dataStart, 4);
  be(out, at - dataStart, 4);
  out.append(12, '\0');
  be(out, 0, 2);
  be(out, attributes.size(), 2);
  out += entries;
  out += data;
  out += resourceFork;
  return out;
}

}  // namespace testing_support
