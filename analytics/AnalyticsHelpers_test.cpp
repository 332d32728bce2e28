/*
 * Tests the shared helpers: the time text in several POSIX zones, the GUID shape, the bounded
 * copy, and the workflow-ID file (when it is made, when it is kept, its modes, and links or a
 * blocked folder in its place).
 */
#include "analytics/AnalyticsHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/utils/ConsoleUser.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempRoot;
using testing_support::WriteFile;

// 2026-12-08T06:27:53.123Z, and a summer instant, 2026-07-01T12:00:00.007Z.
constexpr long long kWinterMs = 1796711273123;
// The summer instant falls inside the CEST rule of the zone below, so that zone is expected to
// show +02:00 here and +01:00 in winter.
constexpr long long kSummerMs = 1782907200007;

// Builds a time_point from milliseconds since the epoch, so every case states an exact instant.
std::string TimeText(long long millisecondsSinceEpoch) {
  std::string out;
  AnalyticsFramework::formatTimeStr(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(millisecondsSinceEpoch)),
      out);
  return out;
}

TEST(AnalyticsHelpersTest, TimeTextCarriesMillisecondsAndTheZonesOffset) {
  const struct Case {
    const char* name;
    // POSIX TZ offsets count west as positive: "CET-1" is one hour east of UTC, and "<-0330>3:30"
    // is three and a half hours west.
    const char* zone;  // POSIX TZ text, no zone database needed
    long long when;
    const char* expected;
  } cases[] = {
      {"UTC", "UTC0", kWinterMs, "2026-12-08T06:27:53.123+00:00"},
      {"one hour east", "CET-1CEST,M3.5.0,M10.5.0/3", kWinterMs, "2026-12-08T07:27:53.123+01:00"},
      {"the same zone in summer", "CET-1CEST,M3.5.0,M10.5.0/3", kSummerMs,
       "2026-07-01T14:00:00.007+02:00"},
      {"half an hour west, three hours", "<-0330>3:30", kWinterMs, "2026-12-08T02:57:53.123-03:30"},
      {"quarter hour east", "<+0545>-5:45", kWinterMs, "2026-12-08T12:12:53.123+05:45"},
      {"west across midnight", "<-10>10", kWinterMs, "2026-12-07T20:27:53.123-10:00"},
      {"far east, next day", "<+1345>-13:45", kSummerMs, "2026-07-02T01:45:00.007+13:45"},
      {"the epoch", "UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
  };
  // TZ is set per case, and formatTimeStr calls tzset each time, so every case sees its own zone
  // without a restart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(TimeText(c.when), c.expected);
  }
}

TEST(AnalyticsHelpersTest, CurrentTimeTextHasTheEventShape) {
  ScopedEnv zone("TZ", "<-0330>3:30");
  std::string text;
  AnalyticsFramework::getCurrentTimeStr(text);
  // 19 characters of date and time, 4 of ".mmm", and 6 of offset add up to 29.
  ASSERT_EQ(text.size(), 29u) << text;
  // The offset starts at index 23, after the 19 date-and-time characters and the 4 of the
  // milliseconds.
  EXPECT_EQ(text.substr(23), "-03:30");
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], '.');
}

// Two calls must give different texts, and the first must have dashes at 8, 13, 18 and 23 and
// lower-case hexadecimal digits everywhere else.
TEST(AnalyticsHelpersTest, GuidTextIsLowerCaseAndNew) {
  std::string first, second;
  ASSERT_TRUE(AnalyticsFramework::getGUIDString(first));
  ASSERT_TRUE(AnalyticsFramework::getGUIDString(second));
  ASSERT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(dash ? first[i] == '-'
                     : std::isxdigit(static_cast<unsigned char>(first[i])) &&
                           !std::isupper(first[i]));
  }
}

// Each buffer is prefilled with 'x' so that a missing terminator or a write past the copied bytes
// would show up in the compared text.
TEST(AnalyticsHelpersTest, BoundedCopy) {
  const struct Case {
    const char* name;
    int size;
    const char* source;
    bool result;
    std::string written;
  } cases[] = {
      {"cut to the size", 5, "abcdef", true, "abcd"},
      {"fits", 7, "abcdef", true, "abcdef"},
      {"empty source", 5, "", false, ""},
      {"size one", 1, "abc", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(AnalyticsFramework::copyStr(buffer, c.size, c.source), c.result);
    EXPECT_EQ(std::string(buffer), c.written);
  }
  // The null-pointer and size-zero calls must leave this buffer untouched, which the final check
  // on "xxx" confirms.
  char buffer[4] = {'x', 'x', 'x', '\0'};
  EXPECT_FALSE(AnalyticsFramework::copyStr(nullptr, 4, "a"));
  EXPECT_FALSE(AnalyticsFramework::copyStr(buffer, 4, nullptr));
  EXPECT_FALSE(AnalyticsFramework::copyStr(buffer, 0, "a"));
  EXPECT_EQ(std::string(buffer), "xxx");
}

// The tests expect the helpers to resolve the console user's support folder inside root_, so the
// workflow-ID file is made in a temporary tree.
class WorkflowIdFileTest : public ::testing::Test {
 protected:
  std::string Support() const {
    return root_.Under("Users/" + KIVOUtils::ConsoleUser::Name() + "/Library/Application Support");
  }
  std::string File() const { return Support() + "/Oravo/KIVO/temp_rez_wid"; }

  TempRoot root_;
};

// "{" + 36 upper-case hexadecimal digits and dashes + "}".
bool IsBracedUpperGuid(const std::string& id) {
  // 38 characters: the two braces plus the 36 of the GUID, whose dashes sit one place later (9,
  // 14, 19, 24) because of the leading brace.
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = id[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)) || std::islower(c))
      return false;
  }
  return true;
}

TEST_F(WorkflowIdFileTest, MissingFileIsMadeOnceInFoldersOnlyItsOwnerWrites) {
  // A zero umask lets the checked modes show what the code asks for (0755 for folders, 0644 for
  // the file) rather than what the process mask would have removed.
  const mode_t old = umask(0);
  const std::string id = AnalyticsFramework::getWorkflowID();
  umask(old);
  EXPECT_TRUE(IsBracedUpperGuid(id)) << id;
  EXPECT_EQ(ReadFile(File()), id);
  EXPECT_EQ(AnalyticsFramework::getWorkflowIDfilePath(), File());
  // A second call reads the file just written and returns the same ID instead of making a new one.
  EXPECT_EQ(AnalyticsFramework::getWorkflowID(), id);
  for (const std::string& folder : {Support() + "/Oravo", Support() + "/Oravo/KIVO"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(testing_support::FileMode(folder), 0755u);
  }
  EXPECT_EQ(testing_support::FileMode(File()), 0644u);
}

// Only the first 38 characters matter: a file holding at least that many is kept as it is,
// trailing text included; anything shorter is replaced by a new ID.
TEST_F(WorkflowIdFileTest, FileContentDecidesWhetherItIsKept) {
  const std::string stored = "{0A1B2C3D-0000-1111-2222-333344445555}";
  const struct Case {
    const char* name;
    std::string content;
    bool kept;
  } cases[] = {
      {"exactly the ID", stored, true},
      {"the ID and a line end", stored + "\n", true},
      {"anything after the 38th character", stored + "tail", true},
      {"one character short", stored.substr(0, 37), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the Oravo folder, so no file or folder from an earlier case can
    // influence it.
    fs::remove_all(Support() + "/Oravo");
    WriteFile(File(), c.content);
    const std::string id = AnalyticsFramework::getWorkflowID();
    if (c.kept) {
      EXPECT_EQ(id, stored);
      EXPECT_EQ(ReadFile(File()), c.content);
    } else {
      EXPECT_TRUE(IsBracedUpperGuid(id)) << id;
      EXPECT_EQ(ReadFile(File()), id);
    }
  }
}

// A link at the file's name is never read through nor written through: it
// is replaced by a file of a new ID.
TEST_F(WorkflowIdFileTest, LinkInPlaceOfTheFileIsReplacedNotFollowed) {
  // The link's target holds a valid ID and must neither be returned nor be overwritten.
  const std::string target = root_.Under("elsewhere");
  const std::string secret = "{FFFFFFFF-0000-1111-2222-333344445555}";
  WriteFile(target, secret);
  fs::create_directories(fs::path(File()).parent_path());
  fs::create_symlink(target, File());
  const std::string id = AnalyticsFramework::getWorkflowID();
  EXPECT_NE(id, secret);
  EXPECT_TRUE(IsBracedUpperGuid(id)) << id;
  EXPECT_FALSE(fs::is_symlink(File()));
  EXPECT_EQ(ReadFile(File()), id);
  EXPECT_EQ(ReadFile(target), secret);
}

// A plain file stands where the KIVO folder belongs, so the ID cannot be stored, and every call
// has to make a new one.
TEST_F(WorkflowIdFileTest, WithoutItsFolderTheIdServesThisCallOnly) {
  fs::create_directories(Support() + "/Oravo");
  WriteFile(Support() + "/Oravo/KIVO", "a file where the folder belongs");
  const std::string first = AnalyticsFramework::getWorkflowID();
  const std::string second = AnalyticsFramework::getWorkflowID();
  EXPECT_TRUE(IsBracedUpperGuid(first));
  EXPECT_TRUE(IsBracedUpperGuid(second));
  EXPECT_NE(first, second);
}

}  // namespace
