/*
 * Tests AppleDouble::Parse on in-memory files built by testing_support::AppleDoubleFile. The files
 * are read through a lambda that refuses any range past the end of the string. One test checks the
 * items of a full file and their bytes. The other cuts the file at every length and damages single
 * bytes at chosen positions.
 */
#include "packages/AppleDouble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/testing/ZipBuilder.h"

namespace {

using oravo::PackageDownloadManager::AppleDouble;

bool Parse(const std::string& bytes, std::vector<AppleDouble::Item>& items, std::string& why) {
  const auto read = [&bytes](uint64_t offset, void* buffer, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(buffer, bytes.data() + offset, size);
    return true;
  };
  return AppleDouble::Parse(read, bytes.size(), items, why);
}

std::string Value(const std::string& bytes, const AppleDouble::Item& item) {
  return bytes.substr(item.offset, item.length);
}

TEST(AppleDouble, ListsFinderDataAttributesAndResourceFork) {
  const std::string bytes = testing_support::AppleDoubleFile(
      "TEXTttxt", {{"com.example.one", "1"}, {"com.example.two", "second"}}, "fork");
  std::vector<AppleDouble::Item> items;
  std::string why;
  ASSERT_TRUE(Parse(bytes, items, why)) << why;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name, "com.apple.FinderInfo");
  // The expectation is the eight given bytes followed by 24 NULs, filling the 32 bytes of Finder
  // data.
  EXPECT_EQ(Value(bytes, items[0]), "TEXTttxt" + std::string(24, '\0'));
  // The attributes follow the Finder data in the list because they are parsed from inside its
  // entry.
  EXPECT_EQ(items[1].name, "com.example.one");
  EXPECT_EQ(Value(bytes, items[1]), "1");
  EXPECT_EQ(items[2].name, "com.example.two");
  EXPECT_EQ(Value(bytes, items[2]), "second");
  EXPECT_EQ(items[3].name, "com.apple.ResourceFork");
  EXPECT_EQ(Value(bytes, items[3]), "fork");
}

TEST(AppleDouble, RefusesWhatPointsOutsideOrIsCut) {
  const std::string whole =
      testing_support::AppleDoubleFile("", {{"com.example.name", "value"}}, "fork");
  // Every shorter file is refused or lists only what lies inside it.
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = whole.substr(0, length);
    std::vector<AppleDouble::Item> items;
    std::string why;
    // A refusal is acceptable for any cut. A success must keep every item within the cut size.
    if (!Parse(cut, items, why)) continue;
    for (const auto& item : items) EXPECT_LE(item.offset + item.length, cut.size());
  }
  struct Case {
    const char* name;
    size_t at;
    char value;
  };
  // Byte 3 ends the magic and byte 5 lies in the version. Byte 30 is the high byte of the first
  // entry's offset (header 26 plus the 4-byte id). These cases take the first attribute record to
  // start at 120, so 120 + 11 + 16 is the NUL after "com.example.name".
  const Case cases[] = {
      {"not AppleDouble", 3, 0x00},
      {"other version", 5, 0x01},
      {"entry past the end", 30, 0x7F},
      {"attribute data past the end", 120, 0x7F},
      {"attribute name without its NUL", 120 + 11 + 16, 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    damaged[c.at] = c.value;
    std::vector<AppleDouble::Item> items;
    std::string why;
    EXPECT_FALSE(Parse(damaged, items, why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
