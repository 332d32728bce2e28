/*
 * Tests ZipCentralDirectory on archives assembled byte by byte in memory. The cases cover a stub
 * in front with a comment behind, a ZIP64 layout, and inputs that must be refused. Le writes
 * little-endian integers, and Reader serves a string through ReadAt. CentralRecord and EndRecord
 * build the two record kinds.
 */
#include "packages/ZipCentralDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using oravo::PackageDownloadManager::ZipCentralDirectory;

void Le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The lambda holds a reference to `bytes`, so the string must outlive every call; the tests pass
// named locals.
ZipCentralDirectory::ReadAt Reader(const std::string& bytes) {
  return [&bytes](uint64_t offset, void* buffer, size_t size) {
    // Refuses reads past the end, written so that offset plus size cannot overflow.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(buffer, bytes.data() + offset, size);
    return true;
  };
}

// One central-directory record for the name "a" whose local header lies at
// `offset`; `zip64` moves the sizes and the offset into a ZIP64 extra field.
std::string CentralRecord(uint64_t offset, bool zip64) {
  std::string record;
  Le(record, 0x02014b50, 4);
  Le(record, 0x031e, 2);
  Le(record, 45, 2);
  record.append(12, '\0');  // flags, method, time, date, CRC
  // Both sizes are 5, or both are saturated, so with zip64 LocalHeaderOffset skips 16 bytes of the
  // ZIP64 field's data.
  Le(record, zip64 ? 0xFFFFFFFF : 5, 4);
  Le(record, zip64 ? 0xFFFFFFFF : 5, 4);
  Le(record, 1, 2);               // name length
  Le(record, zip64 ? 32 : 0, 2);  // extra length
  record.append(10, '\0');        // comment length, disk, internal and external attributes
  Le(record, zip64 ? 0xFFFFFFFF : offset, 4);
  record += "a";
  if (zip64) {
    // The leading empty field makes the search step over one field before finding ID 1; 4 + 4 + 24
    // bytes give the extra length of 32.
    Le(record, 0x0009, 2);  // an unknown field first
    Le(record, 0, 2);
    Le(record, 0x0001, 2);
    Le(record, 24, 2);
    Le(record, 5, 8);
    Le(record, 5, 8);
    Le(record, offset, 8);
  }
  return record;
}

std::string EndRecord(uint64_t entries, uint64_t size, uint64_t offset,
                      const std::string& comment) {
  std::string end;
  Le(end, 0x06054b50, 4);
  // Both disk numbers are 0; the entry count goes in twice, for this disk and in total.
  Le(end, 0, 4);
  Le(end, entries, 2);
  Le(end, entries, 2);
  Le(end, size, 4);
  Le(end, offset, 4);
  Le(end, comment.size(), 2);
  return end + comment;
}

TEST(ZipCentralDirectory, FindsTheDirectoryBehindAStubAndAComment) {
  const std::string stub = "stub bytes";
  const std::string body = "local headers and data";
  const std::string central = CentralRecord(0, false);
  const std::string bytes =
      stub + body + central + EndRecord(1, central.size(), body.size(), "a comment PK");
  ZipCentralDirectory::Location location;
  ASSERT_TRUE(ZipCentralDirectory::Locate(Reader(bytes), bytes.size(), location));
  EXPECT_EQ(location.offset, stub.size() + body.size());
  EXPECT_EQ(location.size, central.size());
  EXPECT_EQ(location.entries, 1u);
  EXPECT_EQ(location.bytesBefore, stub.size());
  uint64_t local = 0;
  // The record lies at body.size() as the archive counts it; its local header at relative 0 comes
  // back as the stub's length.
  ASSERT_TRUE(ZipCentralDirectory::LocalHeaderOffset(Reader(bytes), location, body.size(), local));
  EXPECT_EQ(local, stub.size());
}

TEST(ZipCentralDirectory, FollowsTheZip64Records) {
  const std::string body(100, 'd');
  const std::string central = CentralRecord(0x123456789ULL, true);
  std::string zip64;
  Le(zip64, 0x06064b50, 4);
  // Size of the record after its first 12 bytes: 56 minus 12.
  Le(zip64, 44, 8);
  Le(zip64, 45, 2);
  Le(zip64, 45, 2);
  Le(zip64, 0, 8);  // both disk numbers
  Le(zip64, 1, 8);
  Le(zip64, 1, 8);
  Le(zip64, central.size(), 8);
  Le(zip64, body.size(), 8);
  std::string locator;
  Le(locator, 0x07064b50, 4);
  Le(locator, 0, 4);
  // Points at the ZIP64 record, right after the body and the central record.
  Le(locator, body.size() + central.size(), 8);
  Le(locator, 1, 4);
  const std::string bytes =
      body + central + zip64 + locator + EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "");
  ZipCentralDirectory::Location location;
  ASSERT_TRUE(ZipCentralDirectory::Locate(Reader(bytes), bytes.size(), location));
  EXPECT_EQ(location.offset, body.size());
  EXPECT_EQ(location.entries, 1u);
  EXPECT_EQ(location.bytesBefore, 0u);
  uint64_t local = 0;
  ASSERT_TRUE(ZipCentralDirectory::LocalHeaderOffset(Reader(bytes), location, body.size(), local));
  // The offset is above 32 bits, so only the ZIP64 extra field can hold it.
  EXPECT_EQ(local, 0x123456789ULL);
}

TEST(ZipCentralDirectory, RefusesWhatDoesNotFit) {
  const std::string central = CentralRecord(0, false);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // "too short" is 4 bytes, under the 22 an end record needs. The central record is 47 bytes, so a
  // directory offset of 50 lies past the end record's start. A saturated entry count without a
  // locator makes ReadZip64 fail.
  const Case cases[] = {
      {"too short", "PK\x05\x06"},
      {"no end record", std::string(100, 'x')},
      {"directory past its end record", central + EndRecord(1, central.size(), 50, "")},
      {"ZIP64 without its locator", central + EndRecord(0xFFFF, central.size(), 0, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipCentralDirectory::Location location;
    EXPECT_FALSE(ZipCentralDirectory::Locate(Reader(c.bytes), c.bytes.size(), location));
  }
  // A record offset that points at no central record.
  const std::string bytes = central + EndRecord(1, central.size(), 0, "");
  ZipCentralDirectory::Location location;
  ASSERT_TRUE(ZipCentralDirectory::Locate(Reader(bytes), bytes.size(), location));
  uint64_t local = 0;
  // Offset 3 lands inside the central record, where the signature check fails.
  EXPECT_FALSE(ZipCentralDirectory::LocalHeaderOffset(Reader(bytes), location, 3, local));
}

}  // namespace
