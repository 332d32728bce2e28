/*
 * Builds zip archives with ZipBuilder in a temporary root, unpacks them with UnzipHandler, and
 * checks what lands on disk. The tests cover file contents and modes, folders, links made after
 * every other entry, callbacks that record, skip or stop, junked paths, damaged and hostile
 * entries, AppleDouble metadata turned into extended attributes, and the entry-by-entry API. SetUp
 * points LoggerBridge at a RecordingLogger and TearDown detaches it. Log assertions therefore
 * count only the lines recorded after an index taken just before the call. Tests that need root,
 * or a file system with user extended attributes, skip through SKIP_OUTSIDE_CI.
 */
#include "packages/UnzipHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "download/testing/LocalDownloads.h"
#include "foundation/utils/LoggerBridge.h"
#include "foundation/utils/testing/RecordingLogger.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"
#include "tests/hostile/TreeSnapshot.h"

namespace {

namespace fs = std::filesystem;
using oravo::PackageDownloadManager::UnzipHandler;
using oravo::PackageDownloadManager::UZ_FileInfo;
using oravo::PackageDownloadManager::ZLibCallbackAction;
using oravo::PackageDownloadManager::ZLibCBData;
using testing_support::FileMode;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;
using testing_support::ZipBuilder;

// As unzip's mode, this keeps each entry's own archive mode, narrowed as the tests below check. A
// plain mode such as 0640 or 0666 is given to every file instead. setAttribute refuses this value.
constexpr unsigned long kOwnModes = UnzipHandler::kEntryModes;

// Every callback the handler made, in order.
struct Step {
  // Holds a ZLibCallbackStep value: 1 entry starting, 2 chunk written, 3 entry done.
  uint32_t action;
  uint64_t bytes;
  std::string name;
  std::string path;
  bool operator==(const Step& other) const {
    return action == other.action && bytes == other.bytes && name == other.name &&
           path == other.path;
  }
};
// Passed as the callback's context, so Record can find its instance through data->context.
struct Recorder {
  std::vector<Step> steps;
  // Answers for action 1 by entry name; continue for the others.
  std::map<std::string, ZLibCallbackAction> answers;
  // Static so that its address fits the ZLibCallback function-pointer type that setCallback takes.
  static ZLibCallbackAction Record(ZLibCBData* data) {
    auto* self = static_cast<Recorder*>(data->context);
    // Copies the strings at once, because the handler reuses the ZLibCBData record and clears its
    // name and path after each call.
    self->steps.push_back({data->action, data->byteCount, data->entryName, data->outputPath});
    const auto answer = self->answers.find(data->entryName);
    // Only the entry-starting step is answered from the table. A STOP or SKIP keyed to a name is
    // ignored for chunk and done steps, which always continue.
    return data->action == 1 && answer != self->answers.end()
               ? answer->second
               : oravo::PackageDownloadManager::ZLIB_CB_CONTINUE;
  }
};

class UnzipHandlerTest : public ::testing::Test {
 protected:
  // The logger is attached before each test body, so every handler message of the test is
  // recorded.
  void SetUp() override { LoggerBridge::GetInstance()->setLoggerInfo(&log_); }
  void TearDown() override { LoggerBridge::GetInstance()->setLoggerInfo(nullptr); }

  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // write failure is reported and the test goes on with the path.
  std::string Archive(const ZipBuilder& zip, const std::string& name = "package.zip") {
    const std::string path = root_.Under(name);
    EXPECT_TRUE(zip.Write(path));
    return path;
  }
  // Lines logged since the `from`th that hold `text`.
  int Logged(const std::string& text, size_t from = 0) const {
    // Example: if from is 5 and the logger now holds 8 lines, only the three new lines are
    // searched.
    const auto lines = log_.Lines();
    int found = 0;
    for (size_t i = from; i < lines.size(); ++i)
      found += lines[i].message.find(text) != std::string::npos ? 1 : 0;
    return found;
  }

  TempRoot root_;
  testing_support::RecordingLogger log_;
  // Built from root_, which members initialize first because it is declared first. Moving this
  // above root_ would read an unconstructed TempRoot.
  const std::string dest_ = root_.Under("dest");
};

TEST_F(UnzipHandlerTest, UnpacksFilesFoldersAndModes) {
  const std::string zip = Archive(ZipBuilder()
                                      .Folder("app/", 0750)
                                      .File("app/bin/tool", "#!/bin/sh\n", 04755)
                                      .File("app/readme.txt", "read me", 0600)
                                      .File("plain.txt", "no mode", 0)
                                      .File("big.bin", std::string(700000, 'x')));
  // A handler made with no archive path is given the archive by each unzip call instead.
  UnzipHandler handler(nullptr);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_EQ(ReadFile(dest_ + "/app/bin/tool"), "#!/bin/sh\n");
  // The archive asks for 04755; the set-user-id bit is dropped and 0755 remains.
  EXPECT_EQ(FileMode(dest_ + "/app/bin/tool"), 0755u) << "no set-id bit from an archive";
  EXPECT_EQ(FileMode(dest_ + "/app/readme.txt"), 0600u);
  EXPECT_EQ(FileMode(dest_ + "/app"), 0750u);
  // umask can only be read by setting it, so it is set to 0 and restored at once.
  const mode_t mask = umask(0);
  umask(mask);
  // Root's never has group or other write.
  const mode_t narrowed = geteuid() == 0 ? 022 : 0;
  // Example: with umask 022 as a non-root user, 0666 & ~022 gives 0644.
  EXPECT_EQ(FileMode(dest_ + "/plain.txt"), 0666u & ~mask & ~narrowed) << "a file without a mode";
  EXPECT_EQ(ReadFile(dest_ + "/big.bin"), std::string(700000, 'x'));
  // Nothing is left under a staging name.
  for (const auto& item : fs::recursive_directory_iterator(dest_))
    EXPECT_EQ(item.path().filename().string().rfind(".orvzip", 0), std::string::npos)
        << item.path();
}

// An archive's modes are another's description: whatever they say, and
// whatever the umask, nothing root unpacks is writable by group or others.
TEST_F(UnzipHandlerTest, RootUnpacksNothingOthersMayWrite) {
  // Without root the narrowing does not apply, so the test is skipped, except in CI where it must
  // run.
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "the narrowing is root's";
  const std::string zip = Archive(ZipBuilder()
                                      .Folder("open/", 0777)
                                      .Folder("open/group/", 0775)
                                      .File("open/group/data", "d", 0666)
                                      .File("open/run", "#!/bin/sh\n", 0777)
                                      .File("open/ours", "o", 0620));
  // With umask 0, any narrowing seen below comes from the handler, not the process mask. The mask
  // is restored before the ASSERTs so that a failure cannot leave it at 0.
  const mode_t mask = umask(0);
  UnzipHandler handler(nullptr);
  const bool unpacked = handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes);
  // A given mode of 0666 is narrowed to 0644 for root as well, as the last case checks.
  const bool given = handler.unzip(zip.c_str(), root_.Under("given").c_str(), false, 0666);
  umask(mask);
  ASSERT_TRUE(unpacked);
  ASSERT_TRUE(given);
  // Each expected mode is the archive's mode without group and other write: 0777 and 0775 become
  // 0755, 0666 becomes 0644, and 0620 becomes 0600.
  const struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {dest_ + "/open", 0755},
      {dest_ + "/open/group", 0755},
      {dest_ + "/open/group/data", 0644},
      {dest_ + "/open/run", 0755},
      {dest_ + "/open/ours", 0600},
      {root_.Under("given/open/run"), 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileMode(c.path), c.mode);
  }
}

TEST_F(UnzipHandlerTest, GivenModeAppliesToEveryFileAndNullDestinationIsTheBaseName) {
  const std::string zip =
      Archive(ZipBuilder().File("a", "1", 0600).File("d/b", "2", 0644), "given.zip");
  UnzipHandler handler(nullptr);
  // With a null destination, given.zip unpacks into a folder named given beside the archive.
  ASSERT_TRUE(handler.unzip(zip.c_str(), nullptr, false, 0640));
  EXPECT_EQ(FileMode(root_.Under("given/a")), 0640u);
  EXPECT_EQ(FileMode(root_.Under("given/d/b")), 0640u);
}

// lib points through Versions/Current, which points to A, and the file they lead to is stored
// last. Making the links only after every file lets both resolve.
TEST_F(UnzipHandlerTest, LinksAreMadeLastSoTheirTargetsMayComeLater) {
  const std::string zip = Archive(ZipBuilder()
                                      .Link("Versions/Current", "A")
                                      .Link("lib", "Versions/Current/lib")
                                      .File("Versions/A/lib", "library"));
  UnzipHandler handler(nullptr);
  Recorder recorder;
  handler.setCallback(&Recorder::Record, &recorder);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_EQ(fs::read_symlink(dest_ + "/lib"), "Versions/Current/lib");
  // Reading through the link proves the chain of two links resolves to the file.
  EXPECT_EQ(ReadFile(dest_ + "/lib"), "library");
  // The file's steps, then one step for each link in order of its path.
  ASSERT_GE(recorder.steps.size(), 3u);
  const size_t n = recorder.steps.size();
  // Links report one done step each, with byteCount 0. They come in byte order of their names, and
  // "V" sorts before "l".
  EXPECT_EQ(recorder.steps[n - 2], (Step{3, 0, "Versions/Current", dest_ + "/Versions/Current"}));
  EXPECT_EQ(recorder.steps[n - 1], (Step{3, 0, "lib", dest_ + "/lib"}));
  // The first step is the file's entry-starting step, so neither link reported anything before it.
  EXPECT_EQ(recorder.steps[0], (Step{1, 0, "Versions/A/lib", dest_ + "/Versions/A/lib"}));
}

TEST_F(UnzipHandlerTest, ExtractingAgainReplacesFilesAndLinks) {
  const std::string zip =
      Archive(ZipBuilder().File("f", "new").Link("current", "f").File("d/g", "g"));
  WriteFile(dest_ + "/f", "old");
  // A dangling link already holds the name "current"; the second extraction must replace it, and
  // the first must replace the stale file "f".
  fs::create_symlink("elsewhere", dest_ + "/current");
  UnzipHandler handler(nullptr);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes)) << "a second time";
  EXPECT_EQ(ReadFile(dest_ + "/f"), "new");
  EXPECT_EQ(fs::read_symlink(dest_ + "/current"), "f");
}

TEST_F(UnzipHandlerTest, CallbacksReportSkipAndStop) {
  const std::string data(200000, 'd');
  const std::string zip =
      Archive(ZipBuilder().File("one", data).File("skipped", "s").File("three", "3"));
  Recorder recorder;
  // SKIP at entry start leaves the file unwritten while the extraction still succeeds and goes on
  // to "three".
  recorder.answers["skipped"] = oravo::PackageDownloadManager::ZLIB_CB_SKIP;
  UnzipHandler handler(nullptr);
  handler.setCallback(&Recorder::Record, &recorder);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_FALSE(fs::exists(dest_ + "/skipped"));
  EXPECT_EQ(ReadFile(dest_ + "/three"), "3");
  uint64_t written = 0;
  for (const Step& step : recorder.steps) {
    if (step.name != "one") continue;
    if (step.action == 2) {
      // The 200,000-byte file arrives in several chunk steps, each no larger than the small
      // buffer. Their sum must equal the whole size.
      EXPECT_LE(step.bytes, UnzipHandler::kSmallBufferSize);
      written += step.bytes;
    }
  }
  EXPECT_EQ(written, data.size());
  // The final step is the done step of the last entry, with byteCount 0.
  EXPECT_EQ(recorder.steps.back(), (Step{3, 0, "three", dest_ + "/three"}));

  Recorder stopping;
  stopping.answers["skipped"] = oravo::PackageDownloadManager::ZLIB_CB_STOP;
  handler.setCallback(&Recorder::Record, &stopping);
  // STOP at "skipped" fails the whole unzip, and "three", which follows it in the archive, is
  // never written.
  EXPECT_FALSE(handler.unzip(zip.c_str(), root_.Under("stopped").c_str(), false, kOwnModes));
  EXPECT_FALSE(fs::exists(root_.Under("stopped/three")));
}

TEST_F(UnzipHandlerTest, JunkedPathsPutEveryFileInTheDestination) {
  const std::string zip =
      Archive(ZipBuilder().Folder("a/").File("a/same", "first").File("b/c/same", "second"));
  UnzipHandler handler(nullptr);
  // With junked paths, both entries named "same" land directly in dest and the later one
  // overwrites the earlier. Folder entries create nothing.
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), true, kOwnModes));
  EXPECT_EQ(ReadFile(dest_ + "/same"), "second");
  EXPECT_FALSE(fs::exists(dest_ + "/a"));
  EXPECT_FALSE(fs::exists(dest_ + "/b"));
}

// Sets the 16-bit field at `offset` of the last record with `signature` (the
// last entry's) to `value`.
void PatchLastRecord(std::string& bytes, const std::string& signature, size_t offset,
                     uint16_t value) {
  // rfind picks the last record with the signature, which belongs to the last entry added.
  const size_t at = bytes.rfind(signature);
  ASSERT_NE(at, std::string::npos);
  // Zip fields are little-endian, so 12 is written as the bytes 0x0C then 0x00.
  bytes[at + offset] = static_cast<char>(value & 0xFF);
  bytes[at + offset + 1] = static_cast<char>(value >> 8);
}

TEST_F(UnzipHandlerTest, DamagedDataNeverGetsItsName) {
  struct Case {
    const char* name;
    ZipBuilder zip;
    const char* logged;
    std::function<void(std::string&)> patch = nullptr;
  };
  const std::string data = "the entry's bytes";
  const std::string deflated(5000, 'z');
  // In each case the good entry "ok" comes first. This shows a failing entry leaves earlier
  // entries in place and only its own output missing.
  const Case cases[] = {
      {"wrong crc",
       ZipBuilder().File("ok", "ok").Lying("bad", data, ZipBuilder::Crc(data) ^ 1, data.size()),
       "failed its CRC check"},
      {"shorter than recorded",
       ZipBuilder().File("ok", "ok").Lying("bad", data, ZipBuilder::Crc(data), data.size() + 5),
       "ended after 17 of its 22 bytes"},
      {"longer than recorded",
       ZipBuilder().File("ok", "ok").Lying("bad", data, ZipBuilder::Crc(data), data.size() - 5),
       "runs past its recorded length"},
      {"encrypted", ZipBuilder().File("ok", "ok").File("bad", data), "it is encrypted",
       [](std::string& bytes) { PatchLastRecord(bytes, "PK\x01\x02", 8, 1); }},
      {"unknown method", ZipBuilder().File("ok", "ok").File("bad", deflated),
       "its compression method 12 is not supported",
       [](std::string& bytes) {
         // The method is patched in the central record (offset 10) and in the local header (offset
         // 8), so the two agree and only the method itself is at fault.
         PatchLastRecord(bytes, "PK\x01\x02", 10, 12);
         PatchLastRecord(bytes, "PK\x03\x04", 8, 12);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = Archive(c.zip);
    if (c.patch) {
      std::string bytes = ReadFile(zip);
      c.patch(bytes);
      WriteFile(zip, bytes);
    }
    const std::string into = root_.Under(std::string("damaged-") + c.name);
    const size_t logged = log_.Lines().size();
    UnzipHandler handler(nullptr);
    // Every case must fail the unzip, never create "bad", keep "ok", and log its own message
    // exactly once.
    EXPECT_FALSE(handler.unzip(zip.c_str(), into.c_str(), false, kOwnModes));
    EXPECT_FALSE(fs::exists(into + "/bad"));
    EXPECT_EQ(ReadFile(into + "/ok"), "ok");
    // A single directory entry means no temporary or partial file survived the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1)
        << "nothing left under another name";
    EXPECT_EQ(Logged(c.logged, logged), 1);
  }
}

TEST_F(UnzipHandlerTest, ReadsWaitForTheirBytesAndAWaitGivenUpNamesNothing) {
  // big.bin's data spans about [100, 700100).
  const std::string zip = Archive(ZipBuilder()
                                      .File("ok", "ok")
                                      .File("big.bin", testing_support::PatternBytes(700000))
                                      .File("after", "after"));
  const uint64_t size = fs::file_size(zip);
  struct Case {
    const char* name;
    bool givesUp;  // on bytes in [300000, 600000)
  };
  for (const Case& c :
       {Case{"every wait ends", false}, Case{"a wait mid-entry is given up", true}}) {
    SCOPED_TRACE(c.name);
    const std::string into = root_.Under(std::string("waited-") + (c.givesUp ? "up" : "all"));
    std::vector<bool> asked(size, false);
    UnzipHandler handler(nullptr);
    // The wait callback receives byte ranges [from, to) of the archive file and returns false to
    // give up. Each requested byte is marked so the test can check that reads were preceded by
    // waits.
    handler.setWaitForBytes([&](uint64_t from, uint64_t to) {
      // Ranges are clamped to the file size, so a request past the end marks nothing out of
      // bounds.
      for (uint64_t i = from; i < std::min(to, size); ++i) asked[i] = true;
      // Gives up on any range that overlaps [300000, 600000), which lies inside big.bin's data.
      return !(c.givesUp && from < 600000 && to > 300000);
    });
    const size_t logged = log_.Lines().size();
    // Giving up fails the unzip, but "ok", unpacked before it, stays.
    EXPECT_EQ(handler.unzip(zip.c_str(), into.c_str(), false, kOwnModes), !c.givesUp);
    EXPECT_EQ(ReadFile(into + "/ok"), "ok");
    EXPECT_EQ(fs::exists(into + "/big.bin"), !c.givesUp);
    if (c.givesUp) {
      EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1)
          << "nothing left under another name";
      // A wait that was given up is logged under its own message and not as a generic unzip
      // failure.
      EXPECT_EQ(Logged("Stopped unzipping big.bin while waiting for its data", logged), 1);
      EXPECT_EQ(Logged("Failed to unzip", logged), 0);
    } else {
      EXPECT_EQ(ReadFile(into + "/big.bin"), testing_support::PatternBytes(700000));
      // Every byte of big.bin's data was waited for before it was read.
      EXPECT_EQ(std::count(asked.begin() + 200, asked.begin() + 700000, false), 0);
    }
  }
}

TEST_F(UnzipHandlerTest, ArchivesWithoutEntriesFail) {
  const std::string empty = Archive(ZipBuilder(), "empty.zip");
  UnzipHandler handler(nullptr);
  // An archive with no entries cannot be opened at all.
  EXPECT_FALSE(handler.unzip(empty.c_str(), dest_.c_str(), false, kOwnModes)) << "not opened";
  // Behind a stub, minizip opens it and finds no entry.
  WriteFile(root_.Under("stubbed.zip"), "stub" + ReadFile(empty));
  EXPECT_FALSE(handler.unzip(root_.Under("stubbed.zip").c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_TRUE(Logged("Failed to get file count."));
  // A path with no file behind it fails too.
  EXPECT_FALSE(handler.unzip(root_.Under("missing.zip").c_str(), dest_.c_str(), false, kOwnModes));
}

// The attack table: each archive is refused, and nothing outside the
// destination changes. "outside" holds a victim file; links planted in the
// destination before the extraction lead there.
TEST_F(UnzipHandlerTest, HostileArchivesAreRefusedAndWriteNothingOutside) {
  struct Case {
    const char* name;
    ZipBuilder zip;
    std::vector<std::pair<std::string, std::string>> planted;  // link in dest -> target
    // Empty means the archive's bytes are left as built.
    std::string patch = "";  // replaced in the archive's bytes by a NUL
  };
  const std::string outside = root_.Under("outside");
  const std::string longTarget(5000, 'a');
  const Case cases[] = {
      {"parent", ZipBuilder().File("../x", "x"), {}},
      {"parent deeper", ZipBuilder().File("a/../../outside/x", "x"), {}},
      {"absolute", ZipBuilder().File(outside + "/abs", "x"), {}},
      {"backslash parent", ZipBuilder().File("..\\x", "x"), {}},
      {"backslash deeper", ZipBuilder().File("a\\..\\..\\outside\\x", "x"), {}},
      // Absolute targets lead into the test's own "outside", as to "/etc".
      {"absolute link then through it", ZipBuilder().Link("link", outside).File("link/f", "x"), {}},
      {"planted absolute link", ZipBuilder().File("link/f", "x"), {{"link", outside}}},
      {"link outside then through it",
       ZipBuilder().Link("link", "../outside").File("link/f", "x"),
       {}},
      {"overlong link target", ZipBuilder().Link("link", longTarget), {}},
      {"link chain climbing out",
       ZipBuilder().Link("d1/u", "..").Link("x", "d1/u/d1/u/../outside"),
       {}},
      {"planted link folder", ZipBuilder().File("sub/f", "x"), {{"sub", "../outside"}}},
      {"planted link deeper", ZipBuilder().File("a/sub/f", "x"), {{"a", "../outside"}}},
      {"metadata owner climbs out", ZipBuilder().File("__MACOSX/../outside/._victim", "x"), {}},
      {"metadata owner is the parent", ZipBuilder().File("__MACOSX/._..", "x"), {}},
      {"metadata owner under a planted link",
       ZipBuilder().File("__MACOSX/sub/._victim", "x"),
       {{"sub", "../outside"}}},
      {"folder over a planted link", ZipBuilder().Folder("sub/"), {{"sub", "../outside"}}},
      {"name cut by a NUL", ZipBuilder().File("ok#/../../outside/x", "x"), {}, "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh outside folder holding only the victim, and a fresh dest
    // holding the folder "a".
    fs::remove_all(outside);
    fs::remove_all(dest_);
    WriteFile(outside + "/victim", "victim");
    fs::create_directories(dest_ + "/a");
    for (const auto& [link, target] : c.planted) {
      // A planted link may take the name of the existing folder "a", which is removed first.
      fs::remove_all(dest_ + "/" + link);
      fs::create_symlink(target, dest_ + "/" + link);
    }
    // Snapshot taken before the extraction; any difference after it means something was written
    // outside dest.
    const auto before = hostile::Snapshot(outside);
    const size_t logged = log_.Lines().size();
    const std::string zip = Archive(c.zip);
    if (!c.patch.empty()) {
      std::string bytes = ReadFile(zip);
      // Every occurrence of the marker becomes a NUL, in the local header and the central record
      // alike. The stored name then reads "ok", a NUL, and the climbing rest.
      for (size_t at = bytes.find(c.patch); at != std::string::npos; at = bytes.find(c.patch))
        bytes[at] = '\0';
      WriteFile(zip, bytes);
    }
    UnzipHandler handler(nullptr);
    EXPECT_FALSE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
    EXPECT_TRUE(hostile::Changes(before, hostile::Snapshot(outside)).empty());
    // root_/x is where the "parent" and "backslash parent" entries would land if followed.
    EXPECT_FALSE(fs::exists(root_.Under("x")));
    // Exactly one refusal is logged: the extraction stops at the first hostile entry.
    EXPECT_EQ(Logged("Refused zip entry", logged), 1);
    // A refused link is never left behind either.
    std::error_code ignored;
    // Only checked when nothing was planted, since planted cases put a link at "link" themselves.
    if (c.planted.empty()) {
      EXPECT_FALSE(fs::is_symlink(dest_ + "/link", ignored));
      EXPECT_FALSE(fs::is_symlink(dest_ + "/x", ignored));
    }
  }
}

// A file whose name is taken by a planted link replaces the link: the link's
// target is never written.
TEST_F(UnzipHandlerTest, FileReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  WriteFile(root_.Under("outside/victim"), "victim");
  fs::create_directories(dest_);
  // The link is absolute and points at a real file outside dest, so writing through it would
  // change the victim.
  fs::create_symlink(root_.Under("outside/victim"), dest_ + "/f");
  const std::string zip = Archive(ZipBuilder().File("f", "archive"));
  UnzipHandler handler(nullptr);
  // Extraction succeeds: the link is replaced rather than refused.
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_EQ(ReadFile(root_.Under("outside/victim")), "victim");
  EXPECT_FALSE(fs::is_symlink(dest_ + "/f"));
  EXPECT_EQ(ReadFile(dest_ + "/f"), "archive");
}

TEST_F(UnzipHandlerTest, AppleDoubleDataBecomesExtendedAttributes) {
  const std::string probe = root_.Under("probe");
  WriteFile(probe, "");
  // Probes whether the temporary file system keeps user extended attributes before relying on
  // them.
  if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
    SKIP_OUTSIDE_CI() << "the file system keeps no user extended attributes";
  // Eight bytes of Finder data; the attribute read back holds them followed by 24 NULs, 32 bytes
  // in all.
  const std::string finder = "TEXTttxt";
  const std::string zip = Archive(
      ZipBuilder()
          .File("doc.txt", "document")
          .File("__MACOSX/._doc.txt",
                testing_support::AppleDoubleFile(finder, {{"com.example.tag", "blue"}}, "fork"))
          .File("__MACOSX/sub/._new", testing_support::AppleDoubleFile("", {{"k", "v"}}, ""))
          .File("__MACOSX/._", "not metadata")
          .File("__MACOSX/notes", "not metadata either"));
  UnzipHandler handler(nullptr);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  const auto attribute = [](const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(length));
  };
  const std::string doc = dest_ + "/doc.txt";
  EXPECT_EQ(ReadFile(doc), "document");
  // On this platform attribute names gain the "user." prefix: "com.example.tag" becomes
  // "user.com.example.tag".
  EXPECT_EQ(attribute(doc, "user.com.example.tag"), "blue");
  EXPECT_EQ(attribute(doc, "user.com.apple.FinderInfo"), finder + std::string(24, '\0'));
  EXPECT_EQ(attribute(doc, "user.com.apple.ResourceFork"), "fork");
  // A missing owner is made empty; zero Finder data is not kept.
  EXPECT_EQ(ReadFile(dest_ + "/sub/new"), "");
  EXPECT_EQ(attribute(dest_ + "/sub/new", "user.k"), "v");
  EXPECT_EQ(attribute(dest_ + "/sub/new", "user.com.apple.FinderInfo"), "<none>");
  EXPECT_FALSE(fs::exists(dest_ + "/__MACOSX/._doc.txt"));
  EXPECT_FALSE(fs::exists(dest_ + "/__MACOSX/._"));
  EXPECT_FALSE(fs::exists(dest_ + "/__MACOSX/notes"));
}

TEST_F(UnzipHandlerTest, MalformedAppleDoubleFailsItsEntry) {
  std::string damaged = testing_support::AppleDoubleFile("", {{"k", "v"}}, "");
  // Damaging the AppleDouble header fails the unzip and logs the entry's name.
  damaged[30] = 'X';  // the first entry's offset now points far outside
  const std::string zip = Archive(ZipBuilder().File("f", "f").File("__MACOSX/._f", damaged));
  UnzipHandler handler(nullptr);
  EXPECT_FALSE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  EXPECT_TRUE(Logged("Failed to unpack __MACOSX/._f"));
}

TEST_F(UnzipHandlerTest, EntriesAreFoundByExtensionAndOneAtATime) {
  const std::string zip = Archive(ZipBuilder()
                                      .File("a/readme.TXT", "1")
                                      .Link("l", "a/readme.TXT")
                                      .File("b/data.bin", "22")
                                      .File("c/notes.txt", "333"));
  // Constructed with the archive path, so the navigation calls below work on that archive.
  UnzipHandler handler(zip.c_str());
  // The extension filter ignores case: "txt" matches readme.TXT, and "TXT" below matches
  // notes.txt.
  ASSERT_TRUE(handler.gotoFirstFile("txt"));
  UZ_FileInfo info;
  ASSERT_TRUE(handler.getFileInfo(info));
  EXPECT_STREQ(info.fileName, "a/readme.TXT");
  // The link "l" and b/data.bin are passed over on the way to the next match.
  ASSERT_TRUE(handler.gotoNextFile("TXT"));
  ASSERT_TRUE(handler.getFileInfo(info));
  EXPECT_STREQ(info.fileName, "c/notes.txt");
  EXPECT_EQ(info.uncompressedSize, 3u);
  EXPECT_FALSE(handler.gotoNextFile("txt"));

  // Remember every entry's position, then unpack them in reverse order.
  std::vector<std::pair<unsigned long, unsigned long>> positions;
  const std::string bytes = ReadFile(zip);
  // A null or empty filter visits every entry, the link included, giving four.
  for (bool more = handler.gotoFirstFile(nullptr); more; more = handler.gotoNextFile("")) {
    unsigned long position = 0, number = 0;
    ASSERT_TRUE(handler.getFileOffset(position, number));
    positions.emplace_back(position, number);
    ASSERT_TRUE(handler.getFileInfo(info));
    // The local header offset points at the local header signature, and the name follows at byte
    // 30, after the header's fixed part.
    EXPECT_EQ(bytes.compare(info.localHeaderOffset, 4, "PK\x03\x04"), 0) << info.fileName;
    EXPECT_EQ(bytes.compare(info.localHeaderOffset + 30, info.fileNameLength, info.fileName), 0);
  }
  ASSERT_EQ(positions.size(), 4u);
  // getcentralOffset points at the first central directory record.
  EXPECT_EQ(bytes.compare(handler.getcentralOffset(), 4, "PK\x01\x02"), 0);
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    // Positions saved in a first pass let entries be revisited in any order, here last to first.
    ASSERT_TRUE(handler.gotoFile(it->first, it->second));
    ASSERT_TRUE(handler.unzipFile(dest_.c_str(), false, kOwnModes, true));
  }
  // A link entry is not made by unzipFile; it waits for handleSymlinks.
  EXPECT_FALSE(fs::exists(dest_ + "/l")) << "a link waits for handleSymlinks";
  ASSERT_TRUE(handler.handleSymlinks());
  EXPECT_EQ(ReadFile(dest_ + "/l"), "1");
  EXPECT_EQ(ReadFile(dest_ + "/c/notes.txt"), "333");
}

TEST_F(UnzipHandlerTest, OffsetsCountFromTheFileWhenAStubComesFirst) {
  const std::string plain = Archive(ZipBuilder().File("a", "1").File("b", "22"), "plain.zip");
  const std::string stub = "#!/bin/sh\nexit 0\n";
  WriteFile(root_.Under("stubbed.zip"), stub + ReadFile(plain));
  UnzipHandler handler(root_.Under("stubbed.zip").c_str());
  ASSERT_TRUE(handler.gotoFirstFile(nullptr));
  UZ_FileInfo info;
  ASSERT_TRUE(handler.getFileInfo(info));
  // Offsets count from the start of the file, so the first local header sits just past the stub's
  // length.
  EXPECT_EQ(info.localHeaderOffset, stub.size());
  const std::string bytes = ReadFile(root_.Under("stubbed.zip"));
  EXPECT_EQ(bytes.compare(handler.getcentralOffset(), 4, "PK\x01\x02"), 0);
  ASSERT_TRUE(handler.unzipTo(dest_.c_str(), false, kOwnModes));
  EXPECT_EQ(ReadFile(dest_ + "/b"), "22");
}

TEST_F(UnzipHandlerTest, AnEntryRecordedPastTheCentralDirectoryIsDamaged) {
  const std::string zip = Archive(ZipBuilder().File("a", "1"));
  std::string bytes = ReadFile(zip);
  const size_t record = bytes.find("PK\x01\x02");
  ASSERT_NE(record, std::string::npos);
  // The four bytes at offset 42 of the central record are the local header offset, here set past
  // the file's end.
  bytes.replace(record + 42, 4, "\x00\x00\x01\x00", 4);  // the local header at 65,536
  WriteFile(zip, bytes);
  UnzipHandler handler(zip.c_str());
  ASSERT_TRUE(handler.gotoFirstFile(nullptr));
  UZ_FileInfo info;
  // getFileInfo refuses the entry, and unzipTo fails on it too.
  EXPECT_FALSE(handler.getFileInfo(info));
  EXPECT_FALSE(handler.unzipTo(dest_.c_str(), false, kOwnModes));
}

TEST_F(UnzipHandlerTest, FoldersAndAttributes) {
  UnzipHandler handler(nullptr);
  EXPECT_TRUE(handler.createFolder(root_.Under("x/y/z").c_str()));
  EXPECT_TRUE(fs::is_directory(root_.Under("x/y/z")));
  EXPECT_TRUE(handler.createFilePath(root_.Under("p/q/file").c_str()));
  EXPECT_TRUE(fs::is_directory(root_.Under("p/q")));
  // A path with no "/" has no parent folder to create.
  EXPECT_FALSE(handler.createFilePath("no-slash"));
  // A ".." component is refused even when the resolved path would stay in the root.
  EXPECT_FALSE(handler.createFolder(root_.Under("x/../escape").c_str()));
  // An existing file is no folder, and no attempt is made again.
  WriteFile(root_.Under("file"), "");
  // The checks on an existing file, and on a path beneath it, fail before any mkdir. Nothing is
  // logged as a directory failure.
  EXPECT_FALSE(handler.createFolder(root_.Under("file").c_str()));
  EXPECT_FALSE(handler.createFolder(root_.Under("file/sub").c_str()));
  EXPECT_FALSE(Logged("Failed to create directory"));

  // The file-type bits of 0100640 are dropped and only the permission bits 0640 are applied.
  EXPECT_TRUE(handler.setAttribute(root_.Under("file").c_str(), 0100640));
  EXPECT_EQ(FileMode(root_.Under("file")), 0640u);
  // Zero and kOwnModes are both refused as modes.
  EXPECT_FALSE(handler.setAttribute(root_.Under("file").c_str(), 0));
  EXPECT_FALSE(handler.setAttribute(root_.Under("file").c_str(), kOwnModes));
  fs::create_symlink(root_.Under("file"), root_.Under("link"));
  // setAttribute on a link fails and leaves the link's target at 0640.
  EXPECT_FALSE(handler.setAttribute(root_.Under("link").c_str(), 0600));
  EXPECT_EQ(FileMode(root_.Under("file")), 0640u) << "a link is not followed";
}

TEST_F(UnzipHandlerTest, RootGivesWhatItUnpacksIntoAUsersFolderToThatUser) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "giving files away needs root";
  fs::create_directories(dest_);
  // dest is given to uid and gid 65534, so anything root makes inside it must go to that user.
  ASSERT_EQ(chown(dest_.c_str(), 65534, 65534), 0);
  const std::string zip =
      Archive(ZipBuilder()
                  .File("d/f", "f")
                  .Link("l", "d/f")
                  .File("__MACOSX/d/._new", testing_support::AppleDoubleFile("", {}, "")));
  UnzipHandler handler(nullptr);
  ASSERT_TRUE(handler.unzip(zip.c_str(), dest_.c_str(), false, kOwnModes));
  // The list covers a made folder, a file, a link (checked with lstat so the link itself is seen),
  // and an owner file created empty for AppleDouble data.
  for (const char* item : {"d", "d/f", "l", "d/new"}) {
    SCOPED_TRACE(item);
    struct stat info {};
    ASSERT_EQ(lstat((dest_ + "/" + item).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
  }
}

}  // namespace
