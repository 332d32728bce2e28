#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Binary property lists written by hand, independently of the code that
// reads them: objects made with the functions below are added in order and
// refer to each other by index; Bytes() lays out the magic, the objects,
// their offset table and the trailer. References and offsets are 4 bytes wide.
namespace binary_plist {

inline std::string BigEndian(uint64_t value, size_t width) {
  std::string bytes(width, '\0');
  for (size_t i = 0; i < width; ++i) bytes[width - 1 - i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A marker with its count: in its low four bits, or in an integer after it.
inline std::string Marker(unsigned type, size_t count) {
  if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
  return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x12" + BigEndian(count, 4);
}

inline std::string Ascii(const std::string& text) { return Marker(0x5, text.size()) + text; }

inline std::string Integer(int64_t value) {
  return "\x13" + BigEndian(static_cast<uint64_t>(value), 8);
}

// A real (marker 0x23) or a date (0x33, seconds from 2001-01-01).
inline std::string Double(unsigned char marker, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::string(1, static_cast<char>(marker)) + BigEndian(bits, 8);
}

inline std::string Array(const std::vector<size_t>& items) {
  std::string object = Marker(0xA, items.size());
  for (size_t item : items) object += BigEndian(item, 4);
  return object;
}

inline std::string Dict(const std::vector<std::pair<size_t, size_t>>& members) {
  std::string keys, values;
  for (const auto& [key, value] : members) {
    keys += BigEndian(key, 4);
    values += BigEndian(value, 4);
  }
  return Marker(0xD, members.size()) + keys + values;
}

struct Builder {
  std::vector<std::string> objects;

  size_t Add(const std::string& object) {
    objects.push_back(object);
    return objects.size() - 1;
  }

  // `claimedObjects` (when not 0) replaces the trailer's object count.
  std::string Bytes(size_t top = 0, uint64_t claimedObjects = 0) const {
    std::string bytes = "bplist00";
    std::string table;
    for (const std::string& object : objects) {
      table += BigEndian(bytes.size(), 4);
      bytes += object;
    }
    const uint64_t tableOffset = bytes.size();
    return bytes + table + std::string(6, '\0') + "\x04\x04" +
           BigEndian(claimedObjects != 0 ? claimedObjects : objects.size(), 8) + BigEndian(top, 8) +
           BigEndian(tableOffset, 8);
  }
};

// `depth` arrays, each holding the next; the innermost is empty.
inline std::string Nested(size_t depth) {
  Builder list;
  for (size_t i = 0; i + 1 < depth; ++i) list.Add(Array({i + 1}));
  list.Add(Array({}));
  return list.Bytes();
}

}  // namespace binary_plist
}  // namespace testing_support
