/*
 * Checks that OfConsoleUser fills an identity from the console user recorded under a temporary
 * root and leaves it alone when there is none, and that Environment swaps in HOME, USER and
 * LOGNAME while keeping every other variable.
 */
#include "foundation/utils/UserIdentity.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/ScopedEnv.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace KIVOUtils {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempRoot;

TEST(UserIdentityTest, ConsoleUserComesWithItsGroupsAndItsHomeBelowTheRoot) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) SKIP_OUTSIDE_CI() << "needs user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // getgrouplist takes the buffer's capacity in `count` and overwrites it with the number of
  // groups found, so the vector is sized to 64 first and then trimmed to the real count.
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  ASSERT_GE(getgrouplist("nobody", gid, groups.data(), &count), 0);
  groups.resize(static_cast<size_t>(count));
  struct Case {
    const char* name;
    const char* consoleUser;
    bool found;
  };
  // "loginwindow" is expected to count as nobody signed in, and an account name that does not
  // exist must fail just the same.
  const Case cases[] = {
      {"signed in", "nobody", true},
      {"nobody signed in", "loginwindow", false},
      {"unknown user", "no-such-user-q4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    testing_support::WriteFacts(root, std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    UserIdentity identity;
    // A sentinel name shows whether a failed lookup left the identity untouched.
    identity.name = "untouched";
    ASSERT_EQ(UserIdentity::OfConsoleUser(identity), c.found);
    if (!c.found) {
      EXPECT_EQ(identity.name, "untouched");
      continue;
    }
    EXPECT_EQ(identity.name, "nobody");
    EXPECT_EQ(identity.uid, uid);
    EXPECT_EQ(identity.gid, gid);
    EXPECT_EQ(identity.groups, groups);
    // The home is the account's folder under the temporary root, not the account's own home
    // directory.
    EXPECT_EQ(identity.home, root.Under("Users/nobody"));
  }
}

// HOME, USER and LOGNAME name the user, once each; the rest is ours.
TEST(UserIdentityTest, EnvironmentNamesTheUserAndKeepsTheRest) {
  // HOME and LOGNAME start with other values and USER starts unset, so the user's values must
  // replace the old ones or be added fresh.
  ScopedEnv home("HOME", "/root");
  ScopedEnv user("USER", nullptr);
  ScopedEnv logname("LOGNAME", "root");
  // A kept variable whose value reads like a HOME entry checks that entries are split at their
  // first '=' and that this one is not taken as HOME.
  ScopedEnv kept("QUORVANE_KEPT", "HOME=/elsewhere");
  UserIdentity identity;
  identity.name = "nobody";
  identity.home = "/r/Users/nobody";
  std::map<std::string, std::vector<std::string>> values;
  for (const std::string& entry : identity.Environment()) {
    const size_t equals = entry.find('=');
    ASSERT_NE(equals, std::string::npos) << entry;
    // Values are gathered into a list per name, so a name that appears twice shows up as two
    // elements and fails the single-element checks below.
    values[entry.substr(0, equals)].push_back(entry.substr(equals + 1));
  }
  EXPECT_EQ(values["HOME"], std::vector<std::string>{"/r/Users/nobody"});
  EXPECT_EQ(values["USER"], std::vector<std::string>{"nobody"});
  EXPECT_EQ(values["LOGNAME"], std::vector<std::string>{"nobody"});
  EXPECT_EQ(values["QUORVANE_KEPT"], std::vector<std::string>{"HOME=/elsewhere"});
}

}  // namespace
}  // namespace KIVOUtils
