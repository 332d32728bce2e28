/*
 * Checks ConsoleUser against the real user database. It covers which of SUDO_USER, PKEXEC_UID and
 * the real user wins, which home folder FileUtils derives from the console user, and how a console
 * user named in the platform facts comes before both. ScopedConsole sets the two variables for
 * each case. The tests skip outside CI when the accounts daemon or nobody are missing.
 */
#include "foundation/utils/ConsoleUser.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <string>

#include "foundation/utils/FileUtils.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using KIVOUtils::FileUtils;
using testing_support::RealUserName;
using testing_support::ScopedConsole;

TEST(ConsoleUser, ComesFromTheSessionOwner) {
  // getpwnam answers in one shared buffer: copy each answer at once.
  const passwd* entry = getpwnam("daemon");
  if (entry == nullptr) SKIP_OUTSIDE_CI() << "needs user daemon";
  const std::string daemonUid = std::to_string(entry->pw_uid);
  entry = getpwnam("nobody");
  if (entry == nullptr) SKIP_OUTSIDE_CI() << "needs user nobody";
  const std::string nobodyUid = std::to_string(entry->pw_uid);
  const std::string real = RealUserName();
  struct Case {
    const char* name;
    const char* sudoUser;
    const char* pkexecUid;
    std::string expected;
  };
  // An empty, unknown or unparsable source is passed over for the next one. "3999999999" parses as
  // an id with no account in these cases, so the real user wins.
  const Case cases[] = {
      {"real user", nullptr, nullptr, real},
      {"sudo user", "daemon", nullptr, "daemon"},
      {"sudo user before pkexec", "daemon", nobodyUid.c_str(), "daemon"},
      {"pkexec uid", nullptr, daemonUid.c_str(), "daemon"},
      {"empty sudo user", "", daemonUid.c_str(), "daemon"},
      {"unknown sudo user", "no-such-user-q4", nullptr, real},
      {"unknown sudo user, then pkexec", "no-such-user-q4", nobodyUid.c_str(), "nobody"},
      {"unknown pkexec uid", nullptr, "3999999999", real},
      {"pkexec uid not a number", nullptr, "1x", real},
      {"negative pkexec uid", nullptr, "-1", real},
      {"pkexec uid out of range", nullptr, "99999999999", real},
      {"empty pkexec uid", nullptr, "", real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedConsole console(c.sudoUser, c.pkexecUid);
    // Looked up for each case, so the expected id and group come from the database rather than
    // from the code under test.
    const passwd* expected = getpwnam(c.expected.c_str());
    ASSERT_NE(expected, nullptr);
    const uid_t expectedUid = expected->pw_uid;
    const gid_t expectedGid = expected->pw_gid;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(KIVOUtils::ConsoleUser::Get(name, uid, gid));
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(uid, expectedUid);
    EXPECT_EQ(gid, expectedGid);
    // Name() agrees with Get() whenever Get() succeeds.
    EXPECT_EQ(KIVOUtils::ConsoleUser::Name(), c.expected);
  }
}

TEST(ConsoleUser, HomeFolderIsTheConsoleUsers) {
  if (getpwnam("daemon") == nullptr) SKIP_OUTSIDE_CI() << "needs user daemon";
  testing_support::TempRoot root;
  ScopedConsole console("daemon", nullptr);
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::USER_HOME_FOLDER, path));
  // With daemon as SUDO_USER, the home folder is expected below the temp root at Users/daemon.
  EXPECT_EQ(path, root.Under("Users/daemon"));
}

TEST(ConsoleUser, PlatformFactsCanNameTheConsoleUser) {
  if (getpwnam("daemon") == nullptr) SKIP_OUTSIDE_CI() << "needs user daemon";
  testing_support::TempRoot root;
  // SUDO_USER is root here, so a result of daemon can only come from the facts.
  ScopedConsole console("root", nullptr);
  std::string name = "before";
  uid_t uid = 7;
  gid_t gid = 7;

  testing_support::WriteFacts(root, R"({"consoleUser": "daemon"})");
  ASSERT_TRUE(KIVOUtils::ConsoleUser::Get(name, uid, gid));
  EXPECT_EQ(name, "daemon");

  // Nobody signed in: no console user; paths fall back to the effective user.
  testing_support::WriteFacts(root, R"({"consoleUser": "loginwindow"})");
  name = "before";
  uid = 7;
  // A facts name the database does not know fails Get without falling back to SUDO_USER, and
  // leaves the outputs as they were.
  EXPECT_FALSE(KIVOUtils::ConsoleUser::Get(name, uid, gid));
  EXPECT_EQ(name, "before");
  EXPECT_EQ(uid, 7u);
  const passwd* effective = getpwuid(geteuid());
  ASSERT_NE(effective, nullptr);
  // Name() then falls back to the effective user, not to SUDO_USER.
  EXPECT_EQ(KIVOUtils::ConsoleUser::Name(), effective->pw_name);
}

}  // namespace
