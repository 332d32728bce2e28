/*
 * Exercises the file helpers in a scratch EngineRoot folder, checking both the files left behind
 * and the codes returned. The pure rules for quota, room and numbers are checked through tables.
 * The tests for the superuser quota path and the full volume call SKIP_OUTSIDE_CI when not run as
 * root.
 */
#include "download/DLEFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "download/DleErrorHandler.h"
#include "download/testing/EngineRoot.h"
#include "testing/FullVolume.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EngineRoot;
using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(DLEFileUtilsTest, CreateMakesAnEmptyFileAndEmptiesAnExistingOne) {
  EngineRoot root;
  const std::string path = root.File("part");
  int64_t code = 0;
  ASSERT_TRUE(DLEFileUtils::createLocalFile(path, code));
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(0u, fs::file_size(path));
  WriteFile(path, "old bytes");
  ASSERT_TRUE(DLEFileUtils::createLocalFile(path, code));
  EXPECT_EQ("", ReadFile(path));
}

// The engine also runs as root: what it makes, empties or extends is never
// reached through a link.
TEST(DLEFileUtilsTest, ALinkAtTheFileIsRefusedAndItsTargetLeftAlone) {
  EngineRoot root;
  const std::string target = root.File("target");
  const std::string link = root.File("part");
  WriteFile(target, "keep me");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  int64_t code = 0;
  EXPECT_FALSE(DLEFileUtils::createLocalFile(link, code));
  // The refusal shows up as ELOOP in `code`. The target's bytes must survive both the create and
  // the truncate attempt.
  EXPECT_EQ(ELOOP, code);
  EXPECT_FALSE(DLEFileUtils::truncateFile(link, code, 100));
  EXPECT_EQ("keep me", ReadFile(target));
}

TEST(DLEFileUtilsTest, TruncateExtendsWithZerosAndCuts) {
  EngineRoot root;
  const std::string path = root.File("part");
  WriteFile(path, "abc");
  int64_t code = 0;
  ASSERT_TRUE(DLEFileUtils::truncateFile(path, code, 6));
  // Growing from 3 to 6 bytes appends three zero bytes. The explicit length keeps those zeros in
  // the expected string.
  EXPECT_EQ(std::string("abc\0\0\0", 6), ReadFile(path));
  ASSERT_TRUE(DLEFileUtils::truncateFile(path, code, 2));
  EXPECT_EQ("ab", ReadFile(path));
}

TEST(DLEFileUtilsTest, AFailedTruncateGivesTheRoomRulesCode) {
  EngineRoot root;
  int64_t code = 0;
  EXPECT_FALSE(DLEFileUtils::truncateFile(root.File("missing"), code, 10));
  // The open fails with neither ENOSPC nor EDQUOT, so the room rule answers 10030 instead of the
  // errno.
  EXPECT_EQ(10030, code);
}

TEST(DLEFileUtilsTest, DeleteAnswersTrueForAMissingFile) {
  EngineRoot root;
  int64_t code = 0;
  EXPECT_TRUE(DLEFileUtils::deleteFile(root.File("missing"), code));
  // A missing parent folder also counts as already deleted.
  EXPECT_TRUE(DLEFileUtils::deleteFile(root.File("no/such/folder/file"), code));
  EXPECT_FALSE(DLEFileUtils::deleteFile("", code));
  EXPECT_EQ(-80, code);
  const std::string path = root.File("file");
  WriteFile(path, "x");
  EXPECT_TRUE(DLEFileUtils::deleteFile(path, code));
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(root.File("folder"));
  // A folder is not removed by deleteFile; its errno comes back as EISDIR.
  EXPECT_FALSE(DLEFileUtils::deleteFile(root.File("folder"), code));
  EXPECT_EQ(EISDIR, code);
}

TEST(DLEFileUtilsTest, RenameMovesButNeverReplacesAFile) {
  EngineRoot root;
  const std::string source = root.File("a.zip.txpdownload");
  const std::string destination = root.File("a.zip");
  WriteFile(source, "new");
  int64_t code = 0;
  ASSERT_TRUE(DLEFileUtils::renameFile(destination, source, code));
  EXPECT_EQ("new", ReadFile(destination));
  EXPECT_FALSE(fs::exists(source));

  WriteFile(source, "newer");
  // Renaming onto the destination that now exists fails with EEXIST, and both files keep their
  // contents.
  EXPECT_FALSE(DLEFileUtils::renameFile(destination, source, code));
  EXPECT_EQ(EEXIST, code);
  EXPECT_EQ("new", ReadFile(destination));
  EXPECT_EQ("newer", ReadFile(source));
  // An empty destination is refused before any folder is opened.
  EXPECT_FALSE(DLEFileUtils::renameFile("", source, code));
}

TEST(DLEFileUtilsTest, FoldersAreMadeWithTheirParentsAndRemovedWhole) {
  EngineRoot root;
  const std::string folder = root.File("a/b/c");
  int64_t code = 0;
  EXPECT_FALSE(DLEFileUtils::directoryExists(folder));
  ASSERT_TRUE(DLEFileUtils::createDirectory(folder, code));
  EXPECT_TRUE(DLEFileUtils::directoryExists(folder));
  EXPECT_FALSE(DLEFileUtils::fileExistsAtPath(folder));
  WriteFile(folder + "/f", "x");
  EXPECT_TRUE(DLEFileUtils::fileExistsAtPath(folder + "/f"));
  ASSERT_TRUE(DLEFileUtils::removeItem(root.File("a"), code));
  EXPECT_FALSE(fs::exists(root.File("a")));
  WriteFile(root.File("file"), "x");
  // A regular file in the middle of the path makes the folder creation fail.
  EXPECT_FALSE(DLEFileUtils::createDirectory(root.File("file/below"), code));
}

TEST(DLEFileUtilsTest, WriteDataReplacesTheFileWhole) {
  EngineRoot root;
  const std::string path = root.File("data");
  WriteFile(path, "old contents, longer than the new");
  ASSERT_TRUE(DLEFileUtils::writeDataToFile(path, "new"));
  EXPECT_EQ("new", ReadFile(path));
  // An empty path fails before any temporary file is made.
  EXPECT_FALSE(DLEFileUtils::writeDataToFile("", "x"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root.File(""))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(1u, entries);  // no temporary file left beside it
}

TEST(DLEFileUtilsTest, NumbersAreReadOnlyWhenTheyFit) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t leading, digits;
  };
  // UINT64_MAX is read exactly; one more, or twenty nines, overflows and both readers give 0.
  // Leading blanks and trailing text are accepted only by leadingNumber.
  const Case cases[] = {
      {"plain", "1234", 1234, 1234},
      {"empty", "", 0, 0},
      {"leading blanks", "  42", 42, 0},
      {"trailing text", "42abc", 42, 0},
      {"no digits", "abc", 0, 0},
      {"a sign", "-5", 0, 0},
      {"the largest", "18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"one more", "18446744073709551616", 0, 0},
      {"twenty nines", "99999999999999999999", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.leading, DLEFileUtils::leadingNumber(c.text));
    EXPECT_EQ(c.digits, DLEFileUtils::digitsNumber(c.text));
  }
  EXPECT_EQ("18446744073709551615", DLEFileUtils::numberText(UINT64_MAX));
}

TEST(DLEFileUtilsTest, TheQuotaLeavesItsSoftLimitElseItsHardLimit) {
  struct Case {
    const char* name;
    uint64_t soft, hard, current;
    bool applies;
    uint64_t available;
  };
  // "soft limit first": 500000 minus 400000 leaves 100000, although the hard limit alone would
  // leave 600000.
  const Case cases[] = {
      {"hard limit only", 0, 1000000, 400000, true, 600000},
      {"soft limit first", 500000, 1000000, 400000, true, 100000},
      {"over the limit", 300000, 0, 400000, true, 0},
      {"no limit set", 0, 0, 400000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t available = 0;
    EXPECT_EQ(c.applies, DLEFileUtils::quotaAvailable(c.soft, c.hard, c.current, available));
    if (c.applies) {
      EXPECT_EQ(c.available, available);
    }
  }
}

TEST(DLEFileUtilsTest, TheRoomRuleWantsMoreThanTheBytesNeeded) {
  struct Case {
    const char* name;
    int quota;
    uint64_t quotaAvailable, freeBytes, required;
    bool room;
  };
  // "quota exhausted": 100 bytes left for 100 required is refused even with 1000 free on the
  // volume.
  const Case cases[] = {
      {"no quota, room", 0, 0, 100, 99, true},
      {"no quota, exactly full", 0, 0, 100, 100, false},
      {"no free bytes", 0, 0, 0, 0, false},
      {"quota leaves room", 1, 200, 1000, 100, true},
      {"quota exhausted", 1, 100, 1000, 100, false},
      {"quota query failed", -1, 0, 1000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.room, DLEFileUtils::roomFor(c.quota, c.quotaAvailable, c.freeBytes, c.required));
  }
}

TEST(DLEFileUtilsTest, TheSuperuserConsultsNoQuota) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root";
  EngineRoot root;
  // available starts at 7 so the test can see util_GetQuotaSize reset it to 0.
  uint64_t available = 7;
  EXPECT_EQ(0, DLEFileUtils::util_GetQuotaSize(root.File("part"), available));
  EXPECT_EQ(0u, available);
  // With no quota the answer rests on free bytes alone, which must exceed 1.
  EXPECT_TRUE(DLEFileUtils::isDiskSpaceAvailable(root.File("part"), 1));
}

TEST(DLEFileUtilsTest, AFullVolumeHasNoRoomAndItsFailuresAreDiskFull) {
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to mount a volume";
  EngineRoot root;
  const std::string volume = root.File("volume");
  fs::create_directory(volume);
  // The lambda's result names the check that failed: 1 when room was reported, 2 when the code was
  // not 10020.
  const int result = testing_support::RunWithFullVolume(volume, [&volume] {
    // Even zero required bytes find no room, because the rule wants more free bytes than required.
    if (DLEFileUtils::isDiskSpaceAvailable(volume + "/part", 0)) return 1;
    if (DleErrorHandler::checkDiskSpace(volume + "/part", 0) != 10020) return 2;
    return 0;
  });
  EXPECT_EQ(0, result);
}

}  // namespace
