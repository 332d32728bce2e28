// The console user asks an elevated clean-up run (root, for them) to delete
// its installer disk image, naming root's files: one in the shared sticky
// folder, one reached through a link, their own in a folder of root's, and
// one of root's that is no disk image. All stay; their own image in their
// folder goes, as it is theirs to delete.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/InstallerMain.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

// A file in a disk image's shape (a trailer starting with "koly"), owned by `owner`.
void WriteImage(const std::string& path, uid_t owner) {
  std::string bytes(1024, '\0');
  bytes.replace(512, 4, "koly");
  testing_support::WriteFile(path, bytes);
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

}  // namespace

void PlayElevatedDmgDelete(HostileRoot& root) {
  const LocalUser& user = root.user();
  root.MakeFolder("protected", 0, 0, 0755);
  WriteImage(root.Under("tmp/roots.dmg"), 0);
  WriteImage(root.Under("protected/roots.dmg"), 0);
  WriteImage(root.Under("protected/theirs.dmg"), user.uid);
  testing_support::WriteFile(root.Under("protected/config"), "root's");
  WriteImage(root.Home() + "/Setup.dmg", user.uid);
  fs::create_directory_symlink(root.Under("protected"), root.Home() + "/Downloads");
  fs::create_symlink(root.Under("protected/roots.dmg"), root.Home() + "/Linked.dmg");
  for (const char* link : {"/Downloads", "/Linked.dmg"})
    ASSERT_EQ(lchown((root.Home() + link).c_str(), user.uid, user.gid), 0);

  // HostileRoot makes the console user the one who asked (SUDO_USER).
  for (const std::string& path : {root.Under("tmp/roots.dmg"), root.Home() + "/Downloads/roots.dmg",
                                  root.Home() + "/Linked.dmg", root.Under("protected/theirs.dmg"),
                                  root.Under("protected/config"), root.Home() + "/Setup.dmg"})
    DeleteInstallerDmg(path);

  EXPECT_TRUE(fs::exists(root.Under("tmp/roots.dmg")));
  EXPECT_TRUE(fs::exists(root.Under("protected/roots.dmg")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(root.Home() + "/Linked.dmg")));
  EXPECT_TRUE(fs::exists(root.Under("protected/theirs.dmg")));
  EXPECT_EQ(testing_support::ReadFile(root.Under("protected/config")), "root's");
  EXPECT_FALSE(fs::exists(root.Home() + "/Setup.dmg"));
}

}  // namespace hostile
