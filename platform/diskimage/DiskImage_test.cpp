/*
 * Exercises DiskImage end to end on real files under a temporary root: each test builds a source
 * folder, writes an image, then reads, damages or extracts it. The fixture gives every test the
 * same source, images and mounts folders, plus an "outside" folder whose emptiness shows that a
 * failed extraction wrote nothing beyond its destination. Byte-level checks read the trailer with
 * BigEndianAt, and damage cases rewrite its fields with PutBigEndian, independently of DiskImage's
 * own helpers.
 */
#include "platform/diskimage/DiskImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The tests compare this list byte for byte and search it only for its key, never interpreting the
// string value.
const char kPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>ProductDetails</key>\n\t<string>eyJhIjoxfQ==</string>\n</dict>\n</plist>\n";

using testing_support::FileMode;
using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Reads a big-endian number straight from the image bytes; the unsigned char cast stops bytes
// above 0x7f from sign-extending into the value.
uint64_t BigEndianAt(const std::string& bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Overwrites `width` bytes in place; offset plus width must lie inside bytes.
void PutBigEndian(std::string& bytes, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i)
    bytes[offset + width - 1 - i] = static_cast<char>(value >> (8 * i));
}

class DiskImageTest : public ::testing::Test {
 protected:
  // mounts_/outside exists from the start, so ExpectNothingLeft can show that extraction stayed
  // beside its destination.
  DiskImageTest() {
    fs::create_directories(source_);
    fs::create_directories(images_);
    fs::create_directories(mounts_ + "/outside");
  }

  // A volume with files, an executable, links and folders of several modes.
  void MakeSampleVolume() {
    WriteFile(source_ + "/a.txt", "hello", 0644);
    WriteFile(source_ + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    WriteFile(source_ + "/ro/kept.txt", "kept", 0444);
    WriteFile(source_ + "/" + longName_, "long", 0644);
    fs::create_directories(source_ + "/empty");
    fs::create_directories(source_ + "/d");
    fs::create_symlink("bin/tool", source_ + "/link");
    fs::create_symlink("../a.txt", source_ + "/bin/up");
    // d/parent points at the volume root, and "through" resolves by way of it to a.txt, so a link
    // that climbs through another link but stays inside must be accepted.
    fs::create_symlink("..", source_ + "/d/parent");
    fs::create_symlink("d/parent/a.txt", source_ + "/through");
    // Modes are set after the files are written, because kept.txt could not be created in a 0555
    // folder.
    chmod((source_ + "/empty").c_str(), 0750);
    chmod((source_ + "/ro").c_str(), 0555);
  }

  // Nothing of a failed extraction is left: no destination, no temporary
  // folder beside it, nothing in the folder outside it.
  void ExpectNothingLeft() {
    // symlink_status, so even a dangling link left at volume_ counts.
    EXPECT_FALSE(fs::exists(fs::symlink_status(volume_)));
    EXPECT_EQ(FolderNames(mounts_), std::vector<std::string>{"outside"});
    EXPECT_TRUE(FolderNames(mounts_ + "/outside").empty());
  }

  testing_support::TempRoot root_;
  const std::string source_ = root_.Under("tmp/source");
  const std::string images_ = root_.Under("tmp/images");
  const std::string image_ = images_ + "/Volume.dmg";
  const std::string mounts_ = root_.Under("tmp/mounts");
  const std::string volume_ = mounts_ + "/volume";
  // 196 bytes in all: longer than ustar's 100-byte name field, yet split at slashes into name and
  // prefix, unlike the 200-byte single name in RefusedWriteLeavesNoImage.
  const std::string longName_ =
      std::string(90, 'p') + "/" + std::string(40, 'q') + "/" + std::string(60, 'n') + ".txt";
  std::string error_;
};

TEST_F(DiskImageTest, RoundTripKeepsFilesModesLinksAndFolders) {
  MakeSampleVolume();
  ASSERT_TRUE(DiskImage::Write(source_, kPlist, image_, error_)) << error_;
  // Only the final name is present, so the temporary image was renamed and not left beside it.
  EXPECT_EQ(FolderNames(images_), std::vector<std::string>{"Volume.dmg"});
  ASSERT_TRUE(DiskImage::Extract(image_, volume_, true, error_)) << error_;

  struct Case {
    const char* name;
    std::string path;
    std::string content;  // a link's target for links
    mode_t mode;          // 0: a link
  };
  const Case cases[] = {
      {"plain file", "a.txt", "hello", 0644},
      {"executable", "bin/tool", "#!/bin/sh\necho tool\n", 0755},
      {"read-only folder's file", "ro/kept.txt", "kept", 0444},
      {"name longer than 100 bytes", longName_, "long", 0644},
      {"link", "link", "bin/tool", 0},
      {"link upwards inside", "bin/up", "../a.txt", 0},
      {"link through a link", "through", "d/parent/a.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = volume_ + "/" + c.path;
    // A mode of 0 marks a link case, whose content is compared with the link's target text.
    if (c.mode == 0) {
      ASSERT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(fs::read_symlink(path).string(), c.content);
    } else {
      EXPECT_EQ(ReadFile(path), c.content);
      EXPECT_EQ(FileMode(path), c.mode);
    }
  }
  EXPECT_TRUE(fs::is_directory(volume_ + "/empty"));
  EXPECT_TRUE(fs::is_empty(volume_ + "/empty"));
  EXPECT_EQ(FileMode(volume_ + "/empty"), 0750u);
  EXPECT_EQ(FileMode(volume_ + "/ro"), 0555u);
  // The volume root ends at 0755, not the owner-only mode mkdtemp creates.
  EXPECT_EQ(FileMode(volume_), 0755u);

  std::string plist;
  ASSERT_TRUE(DiskImage::ReadPropertyList(image_, plist, error_)) << error_;
  EXPECT_EQ(plist, kPlist);
  ASSERT_TRUE(DiskImage::RemoveVolume(volume_, error_)) << error_;
  EXPECT_FALSE(fs::exists(volume_));
}

TEST_F(DiskImageTest, EmptyFolderMakesAnEmptyVolume) {
  ASSERT_TRUE(DiskImage::Write(source_, "", image_, error_)) << error_;
  // Extract accepts an existing empty folder and a trailing slash, which is trimmed before the
  // rename.
  fs::create_directories(volume_);  // a mount point made ready beforehand
  ASSERT_TRUE(DiskImage::Extract(image_, volume_ + "/", true, error_)) << error_;
  EXPECT_TRUE(fs::is_empty(volume_));
  // Pre-filled so the test shows an empty list overwrites the output.
  std::string plist = "stale";
  ASSERT_TRUE(DiskImage::ReadPropertyList(image_, plist, error_)) << error_;
  EXPECT_EQ(plist, "");
}

TEST_F(DiskImageTest, TrailerHoldsBigEndianOffsetsAtTheirPlaces) {
  WriteFile(source_ + "/f", "12345");
  ASSERT_TRUE(DiskImage::Write(source_, kPlist, image_, error_)) << error_;
  const std::string bytes = ReadFile(image_);
  // One header block, one data block, two end blocks.
  const uint64_t dataLength = 4 * 512;
  // A 5-byte file takes one header block and one data block, plus two zero end blocks: 2048 data
  // bytes, then the list, then the 512-byte trailer.
  ASSERT_EQ(bytes.size(), dataLength + std::strlen(kPlist) + 512);
  const std::string trailer = bytes.substr(bytes.size() - 512);

  EXPECT_EQ(trailer.substr(0, 4), "koly");
  // Bytes 8 to 11 hold the header size, 512, as 00 00 02 00.
  EXPECT_EQ(trailer.substr(8, 4), std::string("\0\0\x02\0", 4));
  // List offset 2048 as eight big-endian bytes: the list starts directly after the data fork.
  EXPECT_EQ(trailer.substr(216, 8), std::string("\0\0\0\0\0\0\x08\0", 8));
  EXPECT_EQ(BigEndianAt(trailer, 224, 8), std::strlen(kPlist));
  EXPECT_EQ(BigEndianAt(trailer, 24, 8), 0u);
  EXPECT_EQ(BigEndianAt(trailer, 32, 8), dataLength);
  // Byte 80 is dataChecksumType.
  EXPECT_EQ(BigEndianAt(trailer, 80, 4), 2u);  // CRC32

  // Read the way the installer reads its own image.
  const std::string plist =
      bytes.substr(BigEndianAt(trailer, 216, 8), BigEndianAt(trailer, 224, 8));
  EXPECT_NE(plist.find("<key>ProductDetails</key>"), std::string::npos);

  DiskImage::Trailer read;
  ASSERT_TRUE(DiskImage::ReadTrailer(image_, read, error_)) << error_;
  EXPECT_EQ(read.dataForkOffset, 0u);
  EXPECT_EQ(read.dataForkLength, dataLength);
  EXPECT_EQ(read.plistOffset, dataLength);
  EXPECT_EQ(read.plistLength, std::strlen(kPlist));
}

TEST_F(DiskImageTest, DamagedImagesFailWithoutLeavingAnything) {
  // 3000 bytes take six data blocks after the header, so bytes 600 and 2000 used below lie inside
  // the data fork.
  WriteFile(source_ + "/f", std::string(3000, 'x'));
  ASSERT_TRUE(DiskImage::Write(source_, kPlist, image_, error_)) << error_;
  const std::string good = ReadFile(image_);
  const size_t trailer = good.size() - 512;

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    // Whether ReadTrailer and ReadPropertyList still succeed: some damage passes the trailer
    // checks and fails only at extraction.
    bool trailerReadable;
  };
  // Cutting bytes moves the trailer away from the last 512 bytes, so no signature is found, and
  // overflowing lengths must fail the bounds test without wrapping. Lengths 700 and 3584 pass the
  // trailer checks but fail as not whole blocks and as a fork without its end blocks. The last two
  // cases fail at the CRC check, since verifyChecksum is true.
  const Case cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, false},
      {"shorter than a trailer", [](std::string& b) { b.resize(511); }, false},
      {"last byte cut", [](std::string& b) { b.pop_back(); }, false},
      {"middle cut out", [](std::string& b) { b.erase(600, 2000); }, false},
      {"wrong signature", [=](std::string& b) { b[trailer] = 'K'; }, false},
      {"list past the end", [=](std::string& b) { PutBigEndian(b, trailer + 216, 8, b.size()); },
       false},
      {"list length overflows", [=](std::string& b) { PutBigEndian(b, trailer + 224, 8, ~0ull); },
       false},
      {"data fork length overflows",
       [=](std::string& b) { PutBigEndian(b, trailer + 32, 8, ~0ull - 100); }, false},
      {"data fork not whole blocks", [=](std::string& b) { PutBigEndian(b, trailer + 32, 8, 700); },
       true},
      {"end marker missing", [=](std::string& b) { PutBigEndian(b, trailer + 32, 8, 512 * 7); },
       true},
      {"header byte changed", [](std::string& b) { b[3] ^= 1; }, true},
      {"data changed under its checksum", [](std::string& b) { b[600] ^= 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    // Each case rewrites the image from the good copy, so damage never accumulates.
    WriteFile(image_, bytes);
    error_.clear();
    EXPECT_FALSE(DiskImage::Extract(image_, volume_, true, error_));
    EXPECT_NE(error_, "");
    // Every failure path must also have removed its temporary folder.
    ExpectNothingLeft();
    DiskImage::Trailer read;
    std::string plist;
    EXPECT_EQ(DiskImage::ReadTrailer(image_, read, error_), c.trailerReadable);
    EXPECT_EQ(DiskImage::ReadPropertyList(image_, plist, error_), c.trailerReadable);
  }
}

// A pipe without a writer must fail at once rather than be waited on.
TEST_F(DiskImageTest, ImagesThatAreNotRegularFilesFail) {
  const std::string fifo = images_ + "/Pipe.dmg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = images_ + "/Folder.dmg";
  fs::create_directories(folder);
  // Both a FIFO and a folder carry an image's name; each call must refuse them, and Extract must
  // leave nothing behind.
  for (const std::string& image : {fifo, folder}) {
    SCOPED_TRACE(image);
    DiskImage::Trailer read;
    std::string plist;
    EXPECT_FALSE(DiskImage::ReadTrailer(image, read, error_));
    EXPECT_NE(error_.find("not a regular file"), std::string::npos) << error_;
    EXPECT_FALSE(DiskImage::ReadPropertyList(image, plist, error_));
    EXPECT_FALSE(DiskImage::Extract(image, volume_, false, error_));
    ExpectNothingLeft();
  }
}

TEST_F(DiskImageTest, ChecksumIsCheckedOnlyWhenAsked) {
  WriteFile(source_ + "/f", "abc");
  ASSERT_TRUE(DiskImage::Write(source_, kPlist, image_, error_)) << error_;
  std::string bytes = ReadFile(image_);
  // Byte 512 is the first data byte, right after the file's header block; the CRC catches the
  // change, while unchecked extraction copies it as is.
  bytes[512] = 'X';  // the file's first byte
  WriteFile(image_, bytes);
  EXPECT_FALSE(DiskImage::Extract(image_, volume_, true, error_));
  EXPECT_NE(error_.find("checksum"), std::string::npos) << error_;
  ASSERT_TRUE(DiskImage::Extract(image_, volume_, false, error_)) << error_;
  EXPECT_EQ(ReadFile(volume_ + "/f"), "Xbc");
}

TEST_F(DiskImageTest, ExtractRefusesAnOccupiedDestination) {
  WriteFile(source_ + "/f", "new");
  ASSERT_TRUE(DiskImage::Write(source_, kPlist, image_, error_)) << error_;
  WriteFile(volume_ + "/old", "old");
  EXPECT_FALSE(DiskImage::Extract(image_, volume_, true, error_));
  // The occupied destination is untouched, because the refusal comes before any temporary folder
  // is made.
  EXPECT_EQ(FolderNames(volume_), std::vector<std::string>{"old"});
}

// What the archive refuses (TarArchive_test.cpp) leaves no image, whether it
// is refused before the image file is made or while it is written.
TEST_F(DiskImageTest, RefusedWriteLeavesNoImage) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"link leading out", [](const std::string& s) { fs::create_symlink("../x", s + "/out"); }},
      {"fifo", [](const std::string& s) { mkfifo((s + "/pipe").c_str(), 0644); }},
      {"name too long",
       [](const std::string& s) { WriteFile(s + "/" + std::string(200, 'n'), "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty source, so only its one bad entry is present.
    fs::remove_all(source_);
    fs::create_directories(source_);
    c.make(source_);
    error_.clear();
    EXPECT_FALSE(DiskImage::Write(source_, kPlist, image_, error_));
    EXPECT_NE(error_, "");
    // images_ stays empty: neither Volume.dmg nor a temporary file with a random suffix remains.
    EXPECT_TRUE(FolderNames(images_).empty());
  }
  // A missing source folder fails in Collect, before any file is created.
  EXPECT_FALSE(DiskImage::Write(source_ + "/missing", kPlist, image_, error_));
  EXPECT_TRUE(FolderNames(images_).empty());
}

TEST_F(DiskImageTest, RemoveVolumeRemovesOnlyFolders) {
  WriteFile(mounts_ + "/file", "x");
  // A link to a folder, which RemoveVolume must refuse rather than follow.
  fs::create_symlink(mounts_ + "/outside", mounts_ + "/link");
  EXPECT_FALSE(DiskImage::RemoveVolume(mounts_ + "/file", error_));
  EXPECT_FALSE(DiskImage::RemoveVolume(mounts_ + "/link", error_));
  // Both refusals leave everything in place, including the link's target folder.
  EXPECT_TRUE(fs::exists(mounts_ + "/file"));
  EXPECT_TRUE(fs::is_directory(mounts_ + "/outside"));
}

}  // namespace
}  // namespace platform
