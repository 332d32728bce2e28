/*
 * Runs SwitchToLoginUser as root, with ScopedConsole setting up the console user, and checks the
 * effective user id during and after each switcher's life. The last case asks FileUtils for the
 * per-user folder and checks that the folder it made belongs to the console user, while the
 * process is back to root.
 */
#include "foundation/utils/SwitchToLoginUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "foundation/utils/FileUtils.h"
#include "testing/ScopedConsole.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using KIVOUtils::FileUtils;
using testing_support::ScopedConsole;

class SwitchToLoginUserTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both preconditions go through SKIP_OUTSIDE_CI: root, because seteuid to another account
    // needs it, and an account named nobody to switch to.
    if (geteuid() != 0) SKIP_OUTSIDE_CI() << "switching the effective user needs root";
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) SKIP_OUTSIDE_CI() << "needs user nobody";
    nobodyUid_ = entry->pw_uid;
    nobodyGid_ = entry->pw_gid;
  }
  uid_t nobodyUid_ = 0;
  gid_t nobodyGid_ = 0;
};

TEST_F(SwitchToLoginUserTest, SwitchesToTheConsoleUserForItsLife) {
  ScopedConsole console("nobody", nullptr);
  {
    KIVOUtils::SwitchToLoginUser asConsoleUser;
    EXPECT_EQ(geteuid(), nobodyUid_);
    uid_t seenByThread = 0;
    // The effective user id belongs to the process, so a thread started during the switch sees
    // nobody too.
    std::thread([&seenByThread] { seenByThread = geteuid(); }).join();
    EXPECT_EQ(seenByThread, nobodyUid_);
    {
      // The console user is already the effective user here, so this switcher saves nothing and
      // its end restores nothing, which leaves nobody in place below.
      KIVOUtils::SwitchToLoginUser nested;
      EXPECT_EQ(geteuid(), nobodyUid_);
    }
    EXPECT_EQ(geteuid(), nobodyUid_);
  }
  EXPECT_EQ(geteuid(), 0u);
}

TEST_F(SwitchToLoginUserTest, NoSwitchWhenTheConsoleUserIsCurrent) {
  // Neither setup yields a console user other than root, so no switch is made and the id stays 0.
  for (const char* sudoUser : {static_cast<const char*>(nullptr), "root"}) {
    SCOPED_TRACE(sudoUser != nullptr ? sudoUser : "no session variable");
    ScopedConsole console(sudoUser, nullptr);
    KIVOUtils::SwitchToLoginUser asConsoleUser;
    EXPECT_EQ(geteuid(), 0u);
  }
}

TEST_F(SwitchToLoginUserTest, UserFolderIsMadeAsTheConsoleUser) {
  testing_support::TempRoot root;
  // Lets nobody pass through the temporary root to its home; the chown below lets nobody create
  // folders inside that home.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::string home = root.Under("Users/nobody");
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), nobodyUid_, nobodyGid_), 0);
  ScopedConsole console("nobody", nullptr);

  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::ORAVO_USER_FOLDER, path));
  EXPECT_EQ(path, home + "/Library/Application Support/Oravo");
  EXPECT_EQ(geteuid(), 0u);
  struct stat info {};
  ASSERT_EQ(stat((home + "/Library/Application Support").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobodyUid_);
}

}  // namespace
