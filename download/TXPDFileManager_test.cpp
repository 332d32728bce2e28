/*
 * Checks the resume meta file byte for byte against golden files in the test data directory and
 * reads those files back. It then feeds hand-made and damaged bytes both to the static parsers and
 * to a manager opened on them. Each test works in its own EngineRoot and writes a file before
 * opening it, since open only opens a file that exists. TXPDMetaInfo supplies the header entries
 * and the segment count n that places the headers block, and its matches decides whether read-back
 * headers describe the same download. The last test checks how Segment weighs a slot's count
 * against its own length.
 */
#include "download/TXPDFileManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "download/DLEFileUtils.h"
#include "download/Segment.h"
#include "download/TXPDMetaInfo.h"
#include "download/testing/EngineRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::EngineRoot;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Golden files are read whole, as raw bytes, so comparisons include every space and line feed.
std::string Golden(const std::string& name) {
  return ReadFile(std::string(QUORVANE_DOWNLOAD_TESTDATA) + "/" + name);
}

// The download the golden files "fresh.txpd" and "progress.txpd" describe:
// 5 MiB in 2 MiB segments (two full ones and a remainder of 1 MiB).
TXPDMetaInfo GoldenDownload() {
  // slotCount is 5242880 / 2097152 = 2 by integer division, so n = 2: slots 0 to 2 sit at 18, 39
  // and 60, and the headers block starts at 18 + 21 * 3 = 81.
  TXPDMetaInfo info;
  info.fileSize = 5242880;
  info.segmentSize = 2097152;
  info.etag = "\"5f3a9c21\"";
  info.serverPath = "https://127.0.0.1:8443/downloads/a.bin";
  info.startAddress = 0;
  info.bytesToDownload = 5242880;
  return info;
}

// "part.txpd": bytes 100..999 of a 1,000-byte file, one segment.
TXPDMetaInfo GoldenPart() {
  // slotCount is 900 / 65536 = 0, so n = 0: only slot 0 (offset 18) precedes the block, which
  // starts at 18 + 21 = 39.
  TXPDMetaInfo info;
  info.fileSize = 1000;
  info.segmentSize = 65536;
  info.etag = "W/\"small\"";
  info.serverPath = "http://127.0.0.1:8080/downloads/small.bin";
  info.startAddress = 100;
  info.bytesToDownload = 900;
  return info;
}

// A meta file at `path` holding `bytes`, opened.
void OpenWith(TXPDFileManager& meta, const std::string& path, const std::string& bytes) {
  // The bytes go to disk before open, because open only opens an existing file.
  WriteFile(path, bytes);
  ASSERT_TRUE(meta.open(path));
}

TEST(TXPDFileManagerTest, AFreshMetaFileIsWrittenByteForByte) {
  EngineRoot root;
  const std::string path = root.File("a.bin.txpdownload.txpd");
  int64_t code = 0;
  // createLocalFile makes the empty file that open needs; open does not create one.
  ASSERT_TRUE(DLEFileUtils::createLocalFile(path, code));
  TXPDFileManager meta;
  ASSERT_TRUE(meta.open(path));
  const TXPDMetaInfo info = GoldenDownload();
  // The block's place depends only on n, so it can be written before any slot; the zero bytes left
  // between the magic and the block read as unwritten slots.
  ASSERT_TRUE(meta.writeVersionHeader());
  ASSERT_TRUE(meta.writeTXPDMetaInfoString(info.headers(), info.slotCount()));
  EXPECT_EQ(Golden("fresh.txpd"), ReadFile(path));

  // Rewriting slots fills the 21-byte gaps in place without moving the block. Slot 1 holds 1000, a
  // partly downloaded segment, which the file stores like any other count.
  ASSERT_TRUE(meta.writeSegmentSlot(0, 2097152));
  ASSERT_TRUE(meta.writeSegmentSlot(1, 1000));
  ASSERT_TRUE(meta.writeSegmentSlot(2, 1048576));
  EXPECT_EQ(Golden("progress.txpd"), ReadFile(path));
}

TEST(TXPDFileManagerTest, AFilePartsMetaFileIsWrittenByteForByte) {
  EngineRoot root;
  const std::string path = root.File("small.bin.txpdownload.txpd");
  WriteFile(path, "");
  TXPDFileManager meta;
  ASSERT_TRUE(meta.open(path));
  // recreate replaces the existing empty file with a new empty one at the path given to open, and
  // leaves it open.
  ASSERT_TRUE(meta.recreate());
  const TXPDMetaInfo info = GoldenPart();
  ASSERT_TRUE(meta.writeVersionHeader());
  ASSERT_TRUE(meta.writeTXPDMetaInfoString(info.headers(), info.slotCount()));
  // 900 is the whole byte count of this part download, held in its single slot.
  ASSERT_TRUE(meta.writeSegmentSlot(0, 900));
  EXPECT_EQ(Golden("part.txpd"), ReadFile(path));
}

TEST(TXPDFileManagerTest, GoldenFilesReadBackAsTheDownloadTheyDescribe) {
  EngineRoot root;
  struct Case {
    const char* name;
    const char* golden;
    TXPDMetaInfo info;
    std::vector<uint64_t> slots;
  };
  const Case cases[] = {
      {"fresh", "fresh.txpd", GoldenDownload(), {0, 0, 0}},
      {"progress", "progress.txpd", GoldenDownload(), {2097152, 1000, 1048576}},
      {"file part", "part.txpd", GoldenPart(), {900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per case, so no open state carries over between golden files.
    TXPDFileManager meta;
    OpenWith(meta, root.File(c.golden), Golden(c.golden));
    EXPECT_TRUE(meta.checkVersionHeader());
    std::map<std::string, std::string> headers;
    ASSERT_TRUE(meta.readHeaders(headers));
    EXPECT_EQ(c.info.headers(), headers);
    // Equal entries are not enough on their own; matches must also accept them as this download's
    // values.
    EXPECT_TRUE(c.info.matches(headers));
    for (size_t i = 0; i < c.slots.size(); ++i) {
      // 99 is a sentinel, so a read that left the count untouched would fail the comparison.
      uint64_t count = 99;
      ASSERT_TRUE(meta.readSegmentSlot(i, count));
      EXPECT_EQ(c.slots[i], count) << "slot " << i;
    }
  }
}

TEST(TXPDFileManagerTest, AMetaFileOfAnotherServerFileOrRequestIsRefused) {
  EngineRoot root;
  TXPDFileManager meta;
  OpenWith(meta, root.File("m.txpd"), Golden("progress.txpd"));
  std::map<std::string, std::string> headers;
  // The headers are read once and each case compares a different altered TXPDMetaInfo against
  // them.
  ASSERT_TRUE(meta.readHeaders(headers));
  struct Case {
    const char* name;
    void (*change)(TXPDMetaInfo&);
  };
  const Case cases[] = {
      {"ETag changed", [](TXPDMetaInfo& i) { i.etag = "\"5f3a9c22\""; }},
      {"ETag lost its quotes", [](TXPDMetaInfo& i) { i.etag = "5f3a9c21"; }},
      {"size changed", [](TXPDMetaInfo& i) { i.fileSize = 5242881; }},
      {"URL changed", [](TXPDMetaInfo& i) { i.serverPath += "?v=2"; }},
      {"segment size changed", [](TXPDMetaInfo& i) { i.segmentSize = 4194304; }},
      {"byte count changed", [](TXPDMetaInfo& i) { i.bytesToDownload = 100; }},
      {"start changed", [](TXPDMetaInfo& i) { i.startAddress = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXPDMetaInfo info = GoldenDownload();
    c.change(info);
    // Each single change is enough to refuse the file, whatever field it touches.
    EXPECT_FALSE(info.matches(headers));
  }
  headers.erase("DOWNLOAD_START_ADDRESS");  // a missing entry reads as empty, not as 0
  EXPECT_FALSE(GoldenDownload().matches(headers));
}

TEST(TXPDFileManagerTest, TheVersionHeaderIsCheckedWordForWord) {
  EngineRoot root;
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Only the first 18 bytes are compared, so the magic alone, without its line feed, is valid,
  // while a shorter file or a shifted or altered magic is not.
  const Case cases[] = {
      {"the magic and its line feed", "Oravo_Download_001\n", true},
      {"the magic alone", "Oravo_Download_001", true},
      {"another version", "Oravo_Download_002\n", false},
      {"cut short", "Oravo_Download_00", false},
      {"empty", "", false},
      {"after blanks", "  Oravo_Download_001", false},
      {"a NUL inside", std::string("Oravo_Down\0oad_001", 18), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXPDFileManager meta;
    OpenWith(meta, root.File("v.txpd"), c.bytes);
    EXPECT_EQ(c.valid, meta.checkVersionHeader());
  }
}

TEST(TXPDFileManagerTest, SlotsAreTwentyOneBytesAfterTheMagic) {
  EngineRoot root;
  TXPDFileManager meta;
  // This file is 19 bytes long: the magic and a line feed.
  OpenWith(meta, root.File("s.txpd"), "Oravo_Download_001\n");
  uint64_t count = 99;
  ASSERT_TRUE(meta.readSegmentSlot(0, count));
  // Slot 0 starts at offset 18, so it holds just the line feed and runs past the end of the file.
  EXPECT_EQ(0u, count);  // the magic's line feed
  ASSERT_TRUE(meta.writeSegmentSlot(0, 5));
  // The slot overwrites the magic's line feed: 19 spaces, then "5", then a line feed, 21 bytes in
  // all.
  EXPECT_EQ("Oravo_Download_001" + std::string(19, ' ') + "5\n", ReadFile(root.File("s.txpd")));
  // Each write past the end lengthens the file; slot 6 ends at 18 + 21 * 7 = 165.
  for (uint64_t i = 1; i <= 6; ++i) ASSERT_TRUE(meta.writeSegmentSlot(i, i * 10));
  // Slot 7 would start at 165, the end of the file, so it reads as 0 and the call still succeeds.
  ASSERT_TRUE(meta.readSegmentSlot(7, count));
  EXPECT_EQ(0u, count);
  ASSERT_TRUE(meta.readSegmentSlot(6, count));
  EXPECT_EQ(60u, count);
  // UINT64_MAX has 20 digits, so its slot holds no spaces at all and still parses.
  ASSERT_TRUE(meta.writeSegmentSlot(3, UINT64_MAX));
  ASSERT_TRUE(meta.readSegmentSlot(3, count));
  EXPECT_EQ(UINT64_MAX, count);
}

// A slot holds a count only in the form it is written in; anything else
// counts as nothing stored, so a damaged slot never lets a resume skip
// bytes that are not there.
TEST(TXPDFileManagerTest, ADamagedSlotReadsAsZero) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t count;
  };
  // Twenty nines exceed the largest 64-bit number (18446744073709551615), so they read as 0
  // instead of wrapping.
  const Case cases[] = {
      {"written", std::string(16, ' ') + "1234\n", 1234},
      {"twenty digits", "18446744073709551615\n", UINT64_MAX},
      {"twenty nines", "99999999999999999999\n", 0},
      {"never written", std::string(21, '\0'), 0},
      {"no line feed", std::string(16, ' ') + "12345", 0},
      {"cut short", std::string(16, ' ') + "1234", 0},
      {"a letter among the digits", std::string(15, ' ') + "12x45\n", 0},
      {"blanks after the digits", std::string(14, ' ') + "1234  \n", 0},
      {"a sign", std::string(15, ' ') + "-1234\n", 0},
      {"only blanks", std::string(20, ' ') + "\n", 0},
      {"a NUL among the digits",
       std::string(16, ' ') + std::string("12\0"
                                          "4\n",
                                          5),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // parseSlot is called on the bytes alone, with no file behind them.
    EXPECT_EQ(c.count, TXPDFileManager::parseSlot(c.bytes.data(), c.bytes.size()));
  }
}

TEST(TXPDFileManagerTest, TheHeadersBlockReadsItsEntries) {
  struct Case {
    const char* name;
    std::string file;
    bool wellFormed;
    std::map<std::string, std::string> headers;
  };
  // Entries are split at the first separator, a repeated name keeps its last value, and a missing
  // "</headers>" after "<headers>" makes the whole block malformed.
  const Case cases[] = {
      {"a quoted entity tag keeps its quotes",
       "<headers>@START@ETag{|}\"abc\"@END@</headers>",
       true,
       {{"ETag", "\"abc\""}}},
      {"the last of two entries wins",
       "<headers>@START@A{|}1@END@@START@A{|}2@END@</headers>",
       true,
       {{"A", "2"}}},
      {"no entries", "<headers></headers>", true, {}},
      {"an entry without a separator is skipped",
       "<headers>@START@A1@END@@START@B{|}2@END@</headers>",
       true,
       {{"B", "2"}}},
      {"a value holding the separator",
       "<headers>@START@A{|}x{|}y@END@</headers>",
       true,
       {{"A", "x{|}y"}}},
      {"the slots before the block are passed by",
       "Oravo_Download_001   12\n<headers>@START@A{|}1@END@</headers>",
       true,
       {{"A", "1"}}},
      {"no end of the block", "<headers>@START@A{|}1@END@", false, {}},
      {"no start of the block", "@START@A{|}1@END@</headers>", false, {}},
      {"the end before the start", "</headers><headers>", false, {}},
      {"no block at all", "Oravo_Download_001\n", false, {}},
      {"a NUL cuts the block",
       std::string("<headers>@START@A{|}1@END@\0</headers>", 37),
       false,
       {}},
      {"an end marker first stops the entries",
       "<headers>@END@@START@A{|}1@END@</headers>",
       true,
       {}},
      {"overlapping markers", "<headers>@START@END@{|}@END@</headers>", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> headers;
    EXPECT_EQ(c.wellFormed, TXPDFileManager::parseHeaders(c.file, headers));
    // A malformed block promises nothing about the map, so its contents are compared only for
    // well-formed cases.
    if (c.wellFormed) {
      EXPECT_EQ(c.headers, headers);
    }
  }
}

// Whatever the cut or the damage, reading never crashes and never resumes
// wrongly: either the block does not read or it does not match, and every
// slot reads as its true count or as 0.
TEST(TXPDFileManagerTest, DamagedMetaFilesNeverResumeWrongly) {
  EngineRoot root;
  const std::string golden = Golden("progress.txpd");
  const uint64_t truth[] = {2097152, 1000, 1048576};
  std::vector<std::string> damaged;
  // Every prefix of the golden file, from empty up to one byte short, stands for a write cut off
  // at that point.
  for (size_t length = 0; length < golden.size(); ++length)
    damaged.push_back(golden.substr(0, length));
  std::string nines = golden;
  // Slot 1 (offset 39) gets a count too large for 64 bits.
  nines.replace(18 + 21, 21, "99999999999999999999\n");
  damaged.push_back(nines);
  std::string fakeBlock = golden;
  // Slot 0's 21 bytes become an empty headers block padded with two line feeds, ahead of the real
  // block.
  fakeBlock.replace(18, 21, "<headers></headers>\n\n");
  damaged.push_back(fakeBlock);
  std::string nul = golden;
  // The NUL lands 20 bytes before the end, inside the headers block.
  nul[golden.size() - 20] = '\0';
  damaged.push_back(nul);

  const TXPDMetaInfo info = GoldenDownload();
  for (size_t d = 0; d < damaged.size(); ++d) {
    SCOPED_TRACE("damaged file " + std::to_string(d));
    TXPDFileManager meta;
    OpenWith(meta, root.File("d.txpd"), damaged[d]);
    std::map<std::string, std::string> headers;
    // Resuming needs all three steps in this order: the magic, a readable block, then matching
    // entries.
    const bool resumes =
        meta.checkVersionHeader() && meta.readHeaders(headers) && info.matches(headers);
    // The one with nines keeps its block, and its slot counts for nothing.
    if (d != damaged.size() - 3) {
      EXPECT_FALSE(resumes);
    }
    for (size_t i = 0; i < 3; ++i) {
      uint64_t count = 0;
      ASSERT_TRUE(meta.readSegmentSlot(i, count));
      // A slot may lose its count to damage but must never show a count that differs from the
      // truth.
      EXPECT_TRUE(count == 0 || count == truth[i]) << "slot " << i << " reads " << count;
    }
  }
}

TEST(TXPDFileManagerTest, AClosedManagerRefusesAndDeletingAMissingFileSucceeds) {
  EngineRoot root;
  TXPDFileManager meta;
  uint64_t count = 7;
  std::map<std::string, std::string> headers;
  // A manager that was never opened refuses every read and write.
  EXPECT_FALSE(meta.writeVersionHeader());
  EXPECT_FALSE(meta.checkVersionHeader());
  EXPECT_FALSE(meta.writeSegmentSlot(0, 1));
  EXPECT_FALSE(meta.readSegmentSlot(0, count));
  EXPECT_FALSE(meta.writeTXPDMetaInfoString({}, 0));
  EXPECT_FALSE(meta.readHeaders(headers));
  // A failed open leaves the file system kind in the last error.
  EXPECT_FALSE(meta.open(root.File("missing.txpd")));
  EXPECT_EQ(DLE_KIND_FILE_SYSTEM, meta.getLastError().kind);
  // Deleting when the file does not exist still succeeds.
  EXPECT_TRUE(meta.deleteMetaFile());

  OpenWith(meta, root.File("m.txpd"), "Oravo_Download_001\n");
  EXPECT_TRUE(meta.isOpen());
  // Deleting also closes the manager.
  EXPECT_TRUE(meta.deleteMetaFile());
  EXPECT_FALSE(meta.isOpen());
  EXPECT_FALSE(std::filesystem::exists(root.File("m.txpd")));
  EXPECT_TRUE(meta.deleteMetaFile());
}

TEST(TXPDFileManagerTest, SlotIndexesBeyondAFilesReachAreRefused) {
  EngineRoot root;
  TXPDFileManager meta;
  OpenWith(meta, root.File("m.txpd"), "Oravo_Download_001\n");
  uint64_t count = 7;
  // 18 + 21 * (UINT64_MAX / 2) does not fit in 64 bits, so the slot offset is refused before any
  // write.
  EXPECT_FALSE(meta.writeSegmentSlot(UINT64_MAX / 2, 1));
  // A read of an unreachable slot still succeeds, with a count of 0.
  EXPECT_TRUE(meta.readSegmentSlot(UINT64_MAX, count));
  EXPECT_EQ(0u, count);
  // With n = UINT64_MAX the block's offset 18 + 21 * (n + 1) is out of reach too, so nothing is
  // written.
  EXPECT_FALSE(meta.writeTXPDMetaInfoString({}, UINT64_MAX));
}

// A slot vouches for a segment only up to its length; the remainder segment
// is complete only with its own length, not a full segment's or the file's.
TEST(TXPDFileManagerTest, ASlotCountsForItsSegmentOnlyUpToItsLength) {
  const Segment full(0, 2097152, 0);
  const Segment remainder(4194304, 1048576, 2);
  struct Case {
    const char* name;
    const Segment& segment;
    uint64_t slot;
    uint64_t bytes;
    bool complete;
  };
  // resumeBytes keeps a count no larger than the segment's length and gives 0 for a larger one.
  // completeWith holds only when the count equals that length, so 2097152 completes the full
  // segment but not the 1048576-byte remainder.
  const Case cases[] = {
      {"full segment, complete", full, 2097152, 2097152, true},
      {"full segment, partly", full, 1000, 1000, false},
      {"full segment, nothing", full, 0, 0, false},
      {"full segment, larger slot", full, 2097153, 0, false},
      {"full segment, overflowed slot", full, UINT64_MAX, 0, false},
      {"remainder, its length", remainder, 1048576, 1048576, true},
      {"remainder, a full segment's length", remainder, 2097152, 0, false},
      {"remainder, the file's length", remainder, 5242880, 0, false},
      {"remainder, partly", remainder, 1048575, 1048575, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, c.segment.resumeBytes(c.slot));
    EXPECT_EQ(c.complete, c.segment.completeWith(c.slot));
  }
}

}  // namespace
