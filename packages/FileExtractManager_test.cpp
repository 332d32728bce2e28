#include "packages/FileExtractManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/testing/LocalDownloads.h"
#include "packages/AssetGlobalData.h"
#include "packages/UnzipHandler.h"
#include "packages/testing/PackageSite.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using namespace oravo::PackageDownloadManager;
using testing_support::PatternBytes;
using testing_support::ReadFile;
using testing_support::Tree;
using testing_support::WriteFile;
using testing_support::ZipBuilder;

constexpr uint32_t kSegment = 0x10000;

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

  // Waits up to 20 s for one of the end states.
  FileExtractState End() {
    for (int i = 0; i < 2000; ++i) {
      const FileExtractState state = manager_.getState();
      if (state == FE_STATE_DONE || state == FE_STATE_FAILED || state == FE_STATE_CLOSE_REQUESTED)
        return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return manager_.getState();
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

// Every regular file and link under `folder`.
std::vector<std::string> NamedFiles(const std::string& folder) {
  std::vector<std::string> named;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
    if (!item.is_directory() || item.is_symlink()) named.push_back(item.path().string());
  return named;
}

TEST(FileExtractManagerTest, AClosedExtractionEndsCancelledNeverDone) {
  struct Case {
    const char* name;
    bool centralDirectory;   // written before the close
    size_t leadingSegments;  // written from the start before the close
  };
  testing_support::TempRoot root;
  // A file of 14 segments, read 256 KiB (four segments) at a time.
  ZipBuilder builder;
  builder.Folder("app/")
      .File("app/big.bin", PatternBytes(900000))
      .File("app/small", "s")
      .Link("app/latest", "big.bin");
  ASSERT_TRUE(builder.Write(root.Under("big.zip")));
  const std::string zip = ReadFile(root.Under("big.zip"));
  for (const Case& c : {Case{"while waiting for the directory", false, 0},
                        Case{"while entries wait for segments", true, 0},
                        Case{"while an entry waits for its bytes mid-inflate", true, 6}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot runRoot;
    Extraction extraction(runRoot, zip);
    ASSERT_TRUE(extraction.manager().startManager());
    if (c.centralDirectory) {
      for (size_t i = extraction.segments() - 2; i < extraction.segments(); ++i)
        extraction.Write(i);
    }
    for (size_t i = 0; i < c.leadingSegments; ++i) extraction.Write(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The first 256 KiB of big.bin were inflated, the next wait for their
    // segments.
    if (c.leadingSegments > 0) {
      EXPECT_GT(extraction.manager().getExtractedBytes(), 200000u);
    }
    EXPECT_EQ(extraction.manager().getState(), FE_STATE_RUNNING);
    extraction.manager().closeExtractor();
    extraction.manager().waitForThread();
    EXPECT_EQ(extraction.manager().getState(), FE_STATE_CLOSE_REQUESTED);
    EXPECT_EQ(NamedFiles(extraction.out()), std::vector<std::string>{});
  }
}

TEST(FileExtractManagerTest, ACorruptEntryFailsTheExtraction) {
  testing_support::TempRoot root;
  std::string zip = ManyEntries(root.Under("many.zip"));
  zip[200] ^= 0x55;  // inside the first entry's data
  Extraction extraction(root, zip);
  ASSERT_TRUE(extraction.manager().startManager());
  for (size_t i = 0; i < extraction.segments(); ++i) extraction.Write(i);
  EXPECT_EQ(extraction.End(), FE_STATE_FAILED);
}

}  // namespace
