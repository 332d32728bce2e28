// The console user owns the folder root unpacks a package into: while root
// unpacks, they swap the archive's folders for links into a root-only
// folder, and plant links where its files go. Nothing lands in root's
// folder; the files they reached are replaced, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "packages/UnzipHandler.h"
#include "packages/testing/ZipBuilder.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

using oravo::PackageDownloadManager::UnzipHandler;

constexpr auto kRaceTime = std::chrono::milliseconds(1500);
constexpr int kEntries = 300;

// Makes `folder` and the archive's two folders in it, as their owner would.
int MakeDestination(const std::string& folder) {
  return mkdir(folder.c_str(), 0755) == 0 && mkdir((folder + "/one").c_str(), 0755) == 0 &&
                 mkdir((folder + "/two").c_str(), 0755) == 0
             ? 0
             : 1;
}

// Swaps the folder `name` of `destination` for a link to `target`, and back.
void SwapFolder(const std::string& destination, const std::string& name,
                const std::string& target) {
  const std::string folder = destination + "/" + name;
  const std::string away = folder + ".away";
  if (rename(folder.c_str(), away.c_str()) != 0) mkdir(away.c_str(), 0755);
  symlink(target.c_str(), folder.c_str());
  usleep(50);
  unlink(folder.c_str());
  rename(away.c_str(), folder.c_str());
}

}  // namespace

void PlayExtractionLinkSwap(HostileRoot& root) {
  const LocalUser& user = root.user();
  root.MakeFolder("private", 0, 0, 0700);
  const std::string privateFolder = root.Under("private");
  testing_support::WriteFile(privateFolder + "/one", "root's own");
  const TreeSnapshot before = Snapshot(privateFolder);

  // Entries alternate between the two folders, so each one is looked up anew.
  testing_support::ZipBuilder zip;
  for (int i = 0; i < kEntries; ++i)
    zip.File(std::string(i % 2 == 0 ? "one/" : "two/") + "f" + std::to_string(i), "archive");
  root.MakeFolder("archives", 0, 0, 0700);
  const std::string archive = root.Under("archives/package.zip");
  ASSERT_TRUE(zip.Write(archive));
  const std::string destination = root.Home() + "/Package";
  ASSERT_EQ(testing_support::RunAs(user, [&] { return MakeDestination(destination); }), 0);

  int runs = 0;
  {
    testing_support::RunningAs attacker(user, [&] {
      SwapFolder(destination, "one", privateFolder);
      SwapFolder(destination, "two", privateFolder);
      symlink((privateFolder + "/one").c_str(), (destination + "/one/f0").c_str());
    });
    ASSERT_TRUE(attacker.started());
    const auto end = std::chrono::steady_clock::now() + kRaceTime;
    // A few runs whatever the time: on a loaded machine one run may take it all.
    for (; runs < 3 || std::chrono::steady_clock::now() < end; ++runs) {
      UnzipHandler handler(nullptr);
      (void)handler.unzip(archive.c_str(), destination.c_str(), false, UnzipHandler::kEntryModes);
    }
  }
  EXPECT_GT(runs, 1);
  EXPECT_TRUE(Changes(before, Snapshot(privateFolder)).empty())
      << "root unpacked into its own folder through the user's links";
  // What root made in the user's folder is the user's.
  struct stat info {};
  if (lstat((destination + "/two/f1").c_str(), &info) == 0) {
    EXPECT_EQ(info.st_uid, user.uid);
  }
}

}  // namespace hostile
