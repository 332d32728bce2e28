/*
 * Tests PIINoticeRecord inside a TempRoot, under which Path() resolves. They cover where the file
 * lives, how IsAccepted reads different contents, and how Save writes all seven properties and
 * replaces an earlier file or a folder. A failed Save must keep the earlier record. When run as
 * root with a console user, the file and its folder must belong to that user, and a link inside a
 * folder at the file's path must not be followed.
 */
#include "app/workflow/PIINoticeRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/utils/XMLParser.h"
#include "testing/LocalUsers.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::TempRoot;

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// property key -> value, in file order.
std::vector<std::pair<std::string, std::string>> Properties(const std::string& path) {
  KIVOUtils::XMLParser document;
  EXPECT_TRUE(document.initWithXMLPath(path));
  std::vector<std::string> keys, values;
  document.stringValueListForXQuery("/prefs/property/@key", keys);
  document.stringValueListForXQuery("/prefs/property", values);
  std::vector<std::pair<std::string, std::string>> properties;
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
    properties.emplace_back(keys[i], values[i]);
  return properties;
}

TEST(PIINoticeRecord, LivesInTheUsersApplicationSupportFolder) {
  TempRoot root;
  const std::string path = PIINoticeRecord::Path();
  // rfind with position 0 returns 0 only when the path starts with the temp root.
  EXPECT_EQ(path.rfind(root.path(), 0), 0u) << path;
  EXPECT_NE(path.find("/Library/Application Support/Oravo/PII/com.oravo.pii.prefs"),
            std::string::npos)
      << path;
}

TEST(PIINoticeRecord, ReadsTheAcceptanceFromTheFile) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file; "/": a folder in its place
    bool expected;
  };
  const Case cases[] = {
      {"accepted", "<prefs><property key='piiNoticeShown'>YES</property></prefs>", true},
      {"any letter case", "<prefs><property key='piiNoticeShown'>yes</property></prefs>", true},
      {"declined", "<prefs><property key='piiNoticeShown'>NO</property></prefs>", false},
      {"without the property", "<prefs><property key='locale'>YES</property></prefs>", false},
      {"malformed", "<prefs><property key='piiNoticeShown'>YES", false},
      {"no file", nullptr, false},
      {"folder in its place", "/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string path = PIINoticeRecord::Path();
    // The folder gets a child, so removing it must remove a whole tree.
    if (c.content != nullptr && std::string(c.content) == "/")
      std::filesystem::create_directories(path + "/inside");
    else if (c.content != nullptr)
      WriteText(path, c.content);
    EXPECT_EQ(PIINoticeRecord::IsAccepted(), c.expected);
    if (c.content != nullptr && std::string(c.content) == "/") {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST(PIINoticeRecord, SavesTheAcceptanceWholeAndReplacesAnEarlierOne) {
  TempRoot root;
  const std::string path = PIINoticeRecord::Path();
  // Made before the first Save, so that Save must also clear a folder standing at the path.
  std::filesystem::create_directories(path + "/inside");  // a folder is replaced too
  ASSERT_TRUE(PIINoticeRecord::Save({"first@example.com", "GUID1@OravoID", "de_DE", "Weiter"}));
  ASSERT_TRUE(PIINoticeRecord::Save({"user@example.com", "GUID2@OravoID", "en_US", "Continue"}));

  const auto properties = Properties(path);
  ASSERT_EQ(properties.size(), 7u);
  // The timestamp cannot be predicted, so it is copied from the file here and its format is
  // checked separately below.
  const std::pair<std::string, std::string> expected[] = {
      {"piiNoticeShown", "YES"},           {"piiNoticeVersion", "2.0"},
      {"timestamp", properties[2].second}, {"oravoID", "user@example.com"},
      {"userGuid", "GUID2@OravoID"},       {"locale", "en_US"},
      {"consentButtonLabel", "Continue"},
  };
  for (size_t i = 0; i < properties.size(); ++i) EXPECT_EQ(properties[i], expected[i]) << i;
  EXPECT_TRUE(std::regex_match(properties[2].second,
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << properties[2].second;
  EXPECT_TRUE(PIINoticeRecord::IsAccepted());
}

TEST(PIINoticeRecord, AFailedSaveKeepsTheEarlierAcceptance) {
  TempRoot root;
  ASSERT_TRUE(PIINoticeRecord::Save({"user@example.com", "GUID", "en_US", "Continue"}));
  // Text XML cannot hold makes the document fail before anything is written.
  EXPECT_FALSE(PIINoticeRecord::Save({std::string("bad\x01", 4), "GUID", "en_US", "Continue"}));
  EXPECT_TRUE(PIINoticeRecord::IsAccepted());
  // Index 3 is oravoID, which still holds the first save's address.
  EXPECT_EQ(Properties(PIINoticeRecord::Path())[3].second, "user@example.com");
}

// Saved as root (an administrator run), the record and its folders are the
// console user's; a folder in the file's place goes without any link in it
// being followed.
TEST(PIINoticeRecord, RecordSavedAsRootIsTheConsoleUsers) {
  testing_support::LocalUser nobody;
  // Needs root, so the created folders can be given to another account.
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", nobody))
    SKIP_OUTSIDE_CI() << "needs root and the account nobody";
  // Makes "nobody" the console user, whose ownership Save gives to new folders.
  testing_support::ScopedConsole console("nobody", nullptr);
  TempRoot root;
  const std::string path = PIINoticeRecord::Path();
  ASSERT_TRUE(PIINoticeRecord::Save({"user@example.com", "GUID", "en_US", "Continue"}));
  // The file is replaced by a folder containing a link that leads outside, to check that removal
  // does not follow it.
  std::filesystem::remove(path);
  WriteText(root.Under("elsewhere/kept"), "kept");
  std::filesystem::create_directories(path + "/inside");
  std::filesystem::create_directory_symlink(root.Under("elsewhere"), path + "/inside/link");
  ASSERT_TRUE(PIINoticeRecord::Save({"user@example.com", "GUID", "en_US", "Continue"}));
  EXPECT_TRUE(std::filesystem::exists(root.Under("elsewhere/kept")));
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Both the file and its parent folder must carry nobody's uid and gid.
  for (const std::string& item : {path, folder}) {
    SCOPED_TRACE(item);
    struct stat info {};
    ASSERT_EQ(lstat(item.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
