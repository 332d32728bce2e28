#include "packages/FileExtractManager.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/testing/LocalDownloads.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/AssetGlobalData.h"
#include "packages/UnzipHandler.h"
#include "packages/testing/PackageSite.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "testing/WaitUntil.h"

namespace {

using namespace oravo::PackageDownloadManager;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::Tree;
using testing_support::WriteFile;
using testing_support::ZipBuilder;

constexpr uint32_t kSegment = 0x10000;
// An extraction here takes well under a second, even in a sanitizer build.
constexpr std::chrono::seconds kEndBound{60};

// An extraction of one archive, fed segment by segment as the engine would
// write its part file.
class Extraction {
 public:
  Extraction(const testing_support::TempRoot& root, const std::string& zip,
             uint32_t segment = kSegment)
      : zip_(zip),
        segment_(segment),
        folder_(root.Under("download")),
        out_(root.Under("out")),
        manager_(data_) {
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(out_);
    PDMInputStruct input;
    input.operationType = PDM_OPERATION_OVERLAPPED_EXTRACTION;
    input.initiatorData = "<manifest/>";
    input.operationURL = folder_;
    input.extractionFolder = out_;
    EXPECT_EQ(data_.initialize(input), 0);
    data_.asset() = data_.assetFactory().create(
        "<asset><asset_type>ZIP</asset_type><sequence_no>1</sequence_no><asset_size>" +
            std::to_string(zip.size()) +
            "</asset_size><asset_path>https://h/a.zip</asset_path>"
            "<validation_data>https://h/v.xml</validation_data></asset>",
        "");
    EXPECT_TRUE(data_.asset());
    manager_.initialize("https://h/a.zip", folder_, "a.zip", segment);
    // The engine's part file, all zeros until segments are written.
    WriteFile(part(), std::string(zip.size(), '\0'));
  }

  std::string part() const { return folder_ + "/a.zip.txpdownload"; }
  std::string target() const { return folder_ + "/a.zip"; }
  const std::string& out() const { return out_; }
  FileExtractManager& manager() { return manager_; }
  size_t segments() const { return (zip_.size() + segment_ - 1) / segment_; }

  // Writes segment `i` of the archive at its place and reports it.
  void Write(size_t i) {
    const size_t start = i * segment_;
    const size_t length = std::min<size_t>(segment_, zip_.size() - start);
    FILE* file = std::fopen(part().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(start), SEEK_SET);
    std::fwrite(zip_.data() + start, 1, length, file);
    std::fclose(file);
    manager_.addSegmentInfo(static_cast<int>(i));
  }

  // Waits for one of the end states; the state then, which fails the test
  // when the extraction did not end within kEndBound.
  FileExtractState End() {
    FileExtractState state = FE_STATE_RUNNING;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          state = manager_.getState();
          return state == FE_STATE_DONE || state == FE_STATE_FAILED ||
                 state == FE_STATE_CLOSE_REQUESTED;
        },
        kEndBound, "the extraction to end"));
    return state;
  }

  // Waits until more than `bytes` were inflated; false, failing the test,
  // when that did not happen within kEndBound.
  bool InflatedOver(uint64_t bytes) {
    return testing_support::WaitUntil([&] { return manager_.getExtractedBytes() > bytes; },
                                      kEndBound,
                                      "more than " + std::to_string(bytes) + " bytes inflated");
  }

 private:
  const std::string zip_;
  const uint32_t segment_;
  const std::string folder_;
  const std::string out_;
  AssetGlobalData data_;
  FileExtractManager manager_;
};

// Files of many sizes (some spanning several segments, some sharing one),
// folders and links: enough entries for segments to arrive in any order.
std::string ManyEntries(const std::string& path) {
  ZipBuilder zip;
  zip.Folder("app/").Folder("app/bin/", 0700);
  for (int i = 0; i < 40; ++i) {
    const size_t size = i % 7 == 0 ? 150000 + i * 1000 : static_cast<size_t>(i * 997 % 20000);
    zip.File("app/bin/f" + std::to_string(i), PatternBytes(size, static_cast<uint32_t>(i) + 1),
             i % 3 == 0 ? 0755 : 0644);
  }
  zip.Link("app/latest", "bin/f7").File("top.txt", "top", 0600);
  EXPECT_TRUE(zip.Write(path));
  return ReadFile(path);
}

TEST(FileExtractManagerTest, SegmentsInAnyOrderGiveTheSequentialTree) {
  testing_support::TempRoot root;
  const std::string zip = ManyEntries(root.Under("many.zip"));
  UnzipHandler sequential(nullptr);
  ASSERT_TRUE(sequential.unzip(root.Under("many.zip").c_str(), root.Under("sequential").c_str(),
                               false, UnzipHandler::kEntryModes));
  const auto expected = Tree(root.Under("sequential"));
  ASSERT_GT(expected.size(), 40u);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing_support::TempRoot runRoot;
    Extraction extraction(runRoot, zip);
    std::vector<size_t> order(extraction.segments());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    ASSERT_TRUE(extraction.manager().startManager());
    for (size_t i : order) {
      extraction.Write(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(extraction.End(), FE_STATE_DONE);
    extraction.manager().waitForThread();
    EXPECT_EQ(Tree(extraction.out()), expected);
    EXPECT_GT(extraction.manager().getExtractedBytes(), 1000000u);
  }
}

TEST(FileExtractManagerTest, TheArchiveIsOpenedOnlyOnceItsLastTwoSegmentsArrived) {
  testing_support::TempRoot root;
  const std::string zip = ManyEntries(root.Under("many.zip"));
  Extraction extraction(root, zip);
  const size_t last = extraction.segments() - 1;
  ASSERT_TRUE(extraction.manager().startManager());
  for (size_t i = 0; i < extraction.segments(); ++i)
    if (i != last - 1) extraction.Write(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
  EXPECT_TRUE(std::filesystem::is_empty(extraction.out()));  // not even the folders
  extraction.Write(last - 1);
  EXPECT_EQ(extraction.End(), FE_STATE_DONE);
}

TEST(FileExtractManagerTest, AnArchiveInOneSegmentWaitsForItAlone) {
  testing_support::TempRoot root;
  ZipBuilder builder;
  builder.Folder("d/").File("d/small", "tiny");
  ASSERT_TRUE(builder.Write(root.Under("one.zip")));
  Extraction extraction(root, ReadFile(root.Under("one.zip")));
  ASSERT_EQ(extraction.segments(), 1u);
  ASSERT_TRUE(extraction.manager().startManager());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
  extraction.Write(0);
  EXPECT_EQ(extraction.End(), FE_STATE_DONE);
  EXPECT_EQ(ReadFile(extraction.out() + "/d/small"), "tiny");
}

TEST(FileExtractManagerTest, AnEntryWaitsForTheEndItsLocalHeaderGives) {
  testing_support::TempRoot root;
  // The local header's extra field pushes the entry's data 40,000 bytes
  // further than the central directory's lengths say, into the next segment.
  ZipBuilder builder;
  builder.LocalExtra("a.bin", PatternBytes(30000), 40000).File("b.bin", PatternBytes(200000));
  ASSERT_TRUE(builder.Write(root.Under("x.zip")));
  const std::string zip = ReadFile(root.Under("x.zip"));
  Extraction extraction(root, zip);
  ASSERT_TRUE(extraction.manager().startManager());
  // Everything but segment 1, where a.bin's data ends.
  for (size_t i = 0; i < extraction.segments(); ++i)
    if (i != 1) extraction.Write(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
  EXPECT_FALSE(std::filesystem::exists(extraction.out() + "/a.bin"));
  extraction.Write(1);
  EXPECT_EQ(extraction.End(), FE_STATE_DONE);
  EXPECT_EQ(ReadFile(extraction.out() + "/a.bin"), PatternBytes(30000));
  EXPECT_EQ(ReadFile(extraction.out() + "/b.bin"), PatternBytes(200000));
}

TEST(FileExtractManagerTest, AFinishedDownloadIsReadUnderItsFinalName) {
  struct Case {
    const char* name;
    bool archive;  // the final file is the archive, else bytes that are not one
    FileExtractState end;
  };
  const Case cases[] = {
      {"renamed before the archive was opened", true, FE_STATE_DONE},
      {"complete and still no archive", false, FE_STATE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    const std::string zip = ManyEntries(root.Under("many.zip"));
    Extraction extraction(root, zip);
    ASSERT_TRUE(extraction.manager().startManager());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The engine wrote every segment without telling, then renamed the file.
    std::filesystem::remove(extraction.part());
    WriteFile(extraction.target(), c.archive ? zip : std::string(zip.size(), 'z'));
    extraction.manager().downloadComplete();
    EXPECT_EQ(extraction.End(), c.end);
  }
}

// Two files of 14 segments each, read 256 KiB (four segments) at a time,
// a small file after them and a link.
const std::map<std::string, std::string>& TwoBigFiles() {
  static const std::map<std::string, std::string> files = {
      {"app/big.bin", PatternBytes(900000)},
      {"app/other.bin", PatternBytes(900000, 7)},
      {"app/small", "s"}};
  return files;
}

std::string TwoBigEntries(const std::string& path) {
  ZipBuilder builder;
  builder.Folder("app/");
  for (const char* name : {"app/big.bin", "app/other.bin", "app/small"})
    builder.File(name, TwoBigFiles().at(name));
  builder.Link("app/latest", "big.bin");
  EXPECT_TRUE(builder.Write(path));
  return ReadFile(path);
}

// Every name under `folder` (of TwoBigEntries, ended early) is a whole file:
// neither a link, made only at the end, nor a file not all written.
void ExpectOnlyWholeFiles(const std::string& folder) {
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_directory() && !item.is_symlink()) continue;
    const std::string name = item.path().lexically_relative(folder).string();
    const auto file = TwoBigFiles().find(name);
    EXPECT_TRUE(file != TwoBigFiles().end() && !item.is_symlink()) << name << " is named";
    if (file != TwoBigFiles().end()) {
      EXPECT_TRUE(ReadFile(item.path().string()) == file->second) << name << " is not whole";
    }
  }
}

// The segment holding the first local header whose name starts with
// `prefix`.
size_t HeaderSegment(const std::string& zip, const std::string& prefix) {
  const std::string signature("PK\3\4", 4);
  for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1))
    if (zip.compare(at + 30, prefix.size(), prefix) == 0) return at / kSegment;
  ADD_FAILURE() << "no local header names " << prefix;
  return 0;
}

TEST(FileExtractManagerTest, AClosedExtractionEndsCancelledNeverDone) {
  struct Case {
    const char* name;
    bool centralDirectory;   // written before the close
    size_t leadingSegments;  // of big.bin and, with `otherToo`, of other.bin
    bool otherToo;
    uint64_t inflatedOver;  // bytes unpacked before the close
  };
  testing_support::TempRoot root;
  const std::string zip = TwoBigEntries(root.Under("big.zip"));
  const size_t other = HeaderSegment(zip, "app/other.bin");
  for (const Case& c :
       {Case{"while waiting for the directory", false, 0, false, 0},
        Case{"while entries wait for segments", true, 0, false, 0},
        // The first 256 KiB of big.bin were inflated, the next wait for their
        // segments.
        Case{"while an entry waits for its bytes mid-inflate", true, 6, false, 200000},
        Case{"while two entries wait for their bytes mid-inflate", true, 6, true, 400000}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot runRoot;
    Extraction extraction(runRoot, zip);
    ASSERT_TRUE(extraction.manager().startManager());
    if (c.centralDirectory) {
      for (size_t i = extraction.segments() - 2; i < extraction.segments(); ++i)
        extraction.Write(i);
    }
    for (size_t i = 0; i < c.leadingSegments; ++i) {
      extraction.Write(i);
      if (c.otherToo) extraction.Write(other + i);
    }
    if (c.inflatedOver > 0) {
      EXPECT_TRUE(extraction.InflatedOver(c.inflatedOver));
    } else {
      // Time for a wrong end to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
    extraction.manager().closeExtractor();
    extraction.manager().waitForThread();
    EXPECT_EQ(extraction.manager().getState(), FE_STATE_CLOSE_REQUESTED);
    ExpectOnlyWholeFiles(extraction.out());
  }
}

TEST(FileExtractManagerTest, AFailedEntryStopsTheEntryBeingInflated) {
  testing_support::TempRoot root;
  std::string zip = TwoBigEntries(root.Under("big.zip"));
  const size_t other = HeaderSegment(zip, "app/other.bin");
  zip[zip.find("app/other.bin") + 100000] ^= 0x55;  // inside other.bin's data
  Extraction extraction(root, zip);
  ASSERT_TRUE(extraction.manager().startManager());
  for (size_t i = extraction.segments() - 2; i < extraction.segments(); ++i) extraction.Write(i);
  for (size_t i = 0; i < 6; ++i) extraction.Write(i);
  // big.bin is mid-inflate, waiting for its next segments.
  EXPECT_TRUE(extraction.InflatedOver(200000));
  EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
  for (size_t i = other; i < extraction.segments(); ++i) extraction.Write(i);
  const FileExtractState end = extraction.End();
  EXPECT_EQ(end, FE_STATE_FAILED);
  if (end == FE_STATE_RUNNING) extraction.manager().closeExtractor();
  // big.bin's wait ends of itself: the thread ends without a close.
  extraction.manager().waitForThread();
  EXPECT_FALSE(std::filesystem::exists(extraction.out() + "/app/big.bin"));
  EXPECT_FALSE(std::filesystem::exists(extraction.out() + "/app/other.bin"));
  ExpectOnlyWholeFiles(extraction.out());
}

// The extended attribute `name` of `path` (not of a link's target).
std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
  return length < 0 ? "<none>" : std::string(value, static_cast<size_t>(length));
}

TEST(FileExtractManagerTest, EntriesOfOnePathEndAsInFileOrder) {
  struct Case {
    const char* name;
    ZipBuilder zip;
    const char* earlier;  // how the earlier entry's name starts
  };
  // Entries touch the path "x"; the segment of the earlier one's local header
  // arrives last, so a later one could be done first.
  const Case cases[] = {
      {"a file named twice", ZipBuilder().File("x", PatternBytes(200000)).File("x", "later"), "x"},
      {"a link named twice",
       ZipBuilder()
           .File("one", PatternBytes(200000))
           .Link("x", "one")
           .File("two", PatternBytes(200000))
           .Link("x", "two"),
       "x"},
      {"a file named as an earlier file's folder",
       ZipBuilder().File("x/y", PatternBytes(200000)).File("x", "a file"), "x"},
      // The file replaces the owner made for the metadata, and its attributes.
      {"metadata before the file it belongs to",
       ZipBuilder()
           .File("__MACOSX/._x", testing_support::AppleDoubleFile("", {{"k", "v"}}, ""))
           .File("pad", PatternBytes(200000))
           .File("x", "owner"),
       "__MACOSX/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    ASSERT_TRUE(c.zip.Write(root.Under("x.zip")));
    UnzipHandler sequential(nullptr);
    const bool unpacked =
        sequential.unzip(root.Under("x.zip").c_str(), root.Under("sequential").c_str(), false,
                         UnzipHandler::kEntryModes);
    const std::string zip = ReadFile(root.Under("x.zip"));
    Extraction extraction(root, zip);
    const size_t late = HeaderSegment(zip, c.earlier);
    ASSERT_TRUE(extraction.manager().startManager());
    for (size_t i = 0; i < extraction.segments(); ++i)
      if (i != late) extraction.Write(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    extraction.Write(late);
    EXPECT_EQ(extraction.End(), unpacked ? FE_STATE_DONE : FE_STATE_FAILED);
    extraction.manager().waitForThread();
    EXPECT_EQ(Tree(extraction.out()), Tree(root.Under("sequential")));
    EXPECT_EQ(Attribute(extraction.out() + "/x", "user.k"),
              Attribute(root.Under("sequential") + "/x", "user.k"));
  }
}

// A file entry of an archive as the central directory gives it.
struct FileEntry {
  unsigned long position;  // minizip's place of its record
  uint64_t header;         // its local header's offset
  uint64_t data;           // its data's offset
};

// The file entries of the archive at `path`, in file order.
std::vector<FileEntry> FileEntries(const std::string& path) {
  std::vector<FileEntry> entries;
  UnzipHandler unzip(nullptr);
  if (!unzip.openZip2(path.c_str())) return entries;
  for (bool more = unzip.gotoFirstFile(nullptr); more; more = unzip.gotoNextFile(nullptr)) {
    UZ_FileInfo info;
    unsigned long position = 0, number = 0;
    if (!unzip.getFileInfo(info) || !unzip.getFileOffset(position, number)) break;
    if (info.isFolder) continue;
    entries.push_back({position, info.localHeaderOffset,
                       info.localHeaderOffset + 30 + info.fileNameLength + info.extraFieldLength});
  }
  (void)unzip.closeZip();
  std::sort(entries.begin(), entries.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.header < b.header; });
  return entries;
}

std::string FailureLine(const FileEntry& entry) {
  return "Error in extracting file " + std::to_string(entry.position) + "  starting in segment " +
         std::to_string(entry.header / kSegment) + " ";
}

// However the entries are shared out, a failed entry ends the extraction
// with one line that names it by its central directory place and the
// segment its local header starts in.
TEST(FileExtractManagerTest, AFailedEntryIsNamedInOneLine) {
  testing_support::TempRoot root;
  const std::string zip = ManyEntries(root.Under("many.zip"));
  const std::vector<FileEntry> entries = FileEntries(root.Under("many.zip"));
  ASSERT_GT(entries.size(), 30u);
  struct Case {
    const char* name;
    std::vector<uint64_t> flipped;   // bytes inverted
    std::vector<size_t> candidates;  // the entries the line may name
  };
  const Case cases[] = {
      {"data that fails its check", {entries[0].data + 10}, {0}},
      {"a damaged local header", {entries[20].header}, {20}},
      {"two entries that fail", {entries[3].data + 1, entries[30].data + 1}, {3, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingLogger log;
    LoggerBridge::GetInstance()->setLoggerInfo(&log);
    testing_support::TempRoot runRoot;
    std::string damaged = zip;
    for (const uint64_t at : c.flipped) damaged[at] = static_cast<char>(~damaged[at]);
    Extraction extraction(runRoot, damaged);
    ASSERT_TRUE(extraction.manager().startManager());
    for (size_t i = 0; i < extraction.segments(); ++i) extraction.Write(i);
    EXPECT_EQ(extraction.End(), FE_STATE_FAILED);
    extraction.manager().waitForThread();
    LoggerBridge::GetInstance()->setLoggerInfo(nullptr);
    std::vector<std::string> failures;
    for (const auto& line : log.Lines())
      if (line.message.find("Error in extracting file") != std::string::npos)
        failures.push_back(line.message);
    ASSERT_EQ(failures.size(), 1u);
    bool named = false;
    for (const size_t i : c.candidates) named = named || failures[0] == FailureLine(entries[i]);
    EXPECT_TRUE(named) << failures[0];
  }
}

}  // namespace
