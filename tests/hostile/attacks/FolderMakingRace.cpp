// The console user owns a folder on the path where root's runs keep their
// administrator marker, "Library/Application Support/Oravo" (a tool of
// theirs made it, say). Each run as root makes "caps" there and sets its mode
// and owner. The user, in a tight loop, swaps every new "caps" for a link to
// a root-only file, hoping root changes that file instead; before each run
// they take away what the last one left. Root's runs are the installer's own
// pre-initialisation as root, which makes the marker first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "installer/ApplicationContext.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr char kSupport[] = "Library/Application Support/Oravo";
// Runs by path lost the race within the first few dozen here; the bound
// keeps the row to seconds.
constexpr int kRuns = 300;

// One run's start as root, up to where it stops without a bundle of its own.
void RunAsRoot() {
  char program[] = "Install";
  char silent[] = "--mode=silent";
  char* argv[] = {program, silent, nullptr};
  (void)ApplicationContext::getInstance()->preInitialize(2, argv);
  ApplicationContext::destroyInstance();
}

bool Unchanged(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == 0600 && info.st_uid == 0 &&
         info.st_gid == 0;
}

// The names the user moved root's folders to.
int Taken(const std::string& folder) {
  int taken = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    taken += entry.path().filename().string().rfind("taken-", 0) == 0 ? 1 : 0;
  return taken;
}

}  // namespace

void PlayFolderMakingRace(HostileRoot& root) {
  const LocalUser& user = root.user();
  root.MakeFolder("protected", 0, 0, 0700);
  const std::string secret = root.Under("protected/secret");
  testing_support::WriteFile(secret, "root's\n", 0600);
  fs::create_directories(root.Under("Library/Application Support"));
  root.MakeFolder(kSupport, user.uid, user.gid, 0755);
  const std::string support = root.Under(kSupport);
  const std::string caps = support + "/caps";
  const std::string bait = support + "/bait";
  ASSERT_EQ(testing_support::RunAs(user, [&] { return symlink(secret.c_str(), bait.c_str()); }), 0);

  int runs = 0;
  {
    // Forked before the installer's context starts threads of its own.
    int taken = 0;
    const testing_support::RunningAs swapper(user, [&] {
      // One call puts the link where the new folder was; the folder, now at
      // the bait's name, is moved on and the bait laid again.
      if (renameat2(AT_FDCWD, bait.c_str(), AT_FDCWD, caps.c_str(), RENAME_EXCHANGE) != 0) return;
      struct stat info {};
      if (lstat(bait.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
      (void)rename(bait.c_str(), (support + "/taken-" + std::to_string(++taken)).c_str());
      (void)symlink(secret.c_str(), bait.c_str());
    });
    ASSERT_TRUE(swapper.started());
    for (; runs < kRuns && Unchanged(secret); ++runs) {
      // What the last run left, as the user would remove it.
      fs::remove_all(caps);
      RunAsRoot();
    }
  }
  EXPECT_TRUE(Unchanged(secret)) << "root changed the root-only file after " << runs << " runs";
  EXPECT_GT(Taken(support), 0) << "the user never swapped root's folder";
}

}  // namespace hostile
