#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

constexpr off_t kRollSize = 10485760;  // an INFO log this large rolls
constexpr uint64_t kSegmentCheckMs = 900000;
constexpr auto kRaceTime = std::chrono::milliseconds(1500);

void WriteOwned(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid,
                mode_t mode) {
  { std::ofstream(path, std::ios::binary) << bytes; }
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The names "<log> <stamp>.log" a roll in this second or the next would take.
std::vector<std::string> RolledNames(const std::string& folder) {
  std::vector<std::string> names;
  for (time_t when = time(nullptr); names.size() < 2; ++when) {
    tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    names.push_back(folder + "/DIZ " + stamp + ".log");
  }
  return names;
}

// Makes `home`/Library/Logs as its owner would: 0 when made.
int MakeLibraryLogs(const std::string& home) {
  const std::string library = home + "/Library";
  return mkdir(library.c_str(), 0700) == 0 && mkdir((library + "/Logs").c_str(), 0700) == 0 ? 0 : 1;
}

// Whether any file below `folder` holds `secret` (a copy made through a link).
bool AnyFileHolds(const std::string& folder, const std::string& secret) {
  for (const auto& [path, state] : Snapshot(folder))
    if (S_ISREG(state.mode) && state.content.find(secret) != std::string::npos) return true;
  return false;
}

}  // namespace

// The console user owns the log folder root writes in: while root writes and
// rolls its log, they swap the log, its rolled copies' names and the folder
// itself for links to a root-only file and to a file in a stranger's home.
void PlayLogLinkRace(HostileRoot& root) {
  const LocalUser& user = root.user();
  const LocalUser& stranger = root.stranger();
  root.MakeFolder("private", 0, 0, 0700);
  root.MakeFolder("Users/" + stranger.name, stranger.uid, stranger.gid, 0755);
  const std::string privateFolder = root.Under("private");
  const std::string strangerHome = root.Under("Users/" + stranger.name);
  const std::string rootSecret = "root's own lines\n";
  const std::string strangerSecret = "the stranger's own lines\n";
  WriteOwned(privateFolder + "/DIZ.log", rootSecret, 0, 0, 0600);
  WriteOwned(strangerHome + "/DIZ.log", strangerSecret, stranger.uid, stranger.gid, 0600);
  const TreeSnapshot privateBefore = Snapshot(privateFolder);
  const TreeSnapshot strangerBefore = Snapshot(strangerHome);

  // The user's Library and Library/Logs exist, as in any home.
  ASSERT_EQ(testing_support::RunAs(user, [&] { return MakeLibraryLogs(root.Home()); }), 0);
  kivo::LogTargetDefault target("hostile-log-race");
  ASSERT_TRUE(target.setLogFile("DIZ.log", nullptr));  // ~/Library/Logs/Quorvane/OQV
  const std::string log = target.getLogFilePath();
  const std::string folder = fs::path(log).parent_path().string();
  const std::string away = folder + ".away";
  const std::vector<std::string> targets = {privateFolder + "/DIZ.log", strangerHome + "/DIZ.log"};
  {
    testing_support::RunningAs attacker(user, [&] {
      (void)truncate(log.c_str(), kRollSize);  // so that root rolls it
      for (const std::string& aim : targets) {
        unlink(log.c_str());
        (void)symlink(aim.c_str(), log.c_str());
      }
      unlink(log.c_str());
      for (const std::string& rolled : RolledNames(folder)) {
        unlink(rolled.c_str());
        (void)symlink(targets[0].c_str(), rolled.c_str());
      }
      for (const std::string& aim : {privateFolder, strangerHome}) {
        if (rename(folder.c_str(), away.c_str()) != 0) continue;
        (void)symlink(aim.c_str(), folder.c_str());
        unlink(folder.c_str());
        (void)rename(away.c_str(), folder.c_str());
      }
    });
    ASSERT_TRUE(attacker.started());
    kivo::LoggingCore* core = kivo::LoggingCore::getInstance();
    // Each line's time lies 900 s past the last, so each one checks the size
    // and rolls a large log; each registration opens and checks it again.
    uint64_t lineTime = static_cast<uint64_t>(time(nullptr)) * 1000;
    const auto end = std::chrono::steady_clock::now() + kRaceTime;
    while (std::chrono::steady_clock::now() < end) {
      (void)target.setLogFile(nullptr, nullptr);
      if (!core->registerTarget(&target)) continue;
      for (int i = 0; i < 20; ++i) {
        lineTime += kSegmentCheckMs;
        target.writeLog(kivo::INFO, "S", "M", "D", "C", "", "", "root writes its log", nullptr,
                        lineTime, true);
      }
      core->unregisterTarget(&target);
    }
  }
  EXPECT_EQ(Joined(Changes(privateBefore, Snapshot(privateFolder))), "");
  EXPECT_EQ(Joined(Changes(strangerBefore, Snapshot(strangerHome))), "");
  EXPECT_FALSE(AnyFileHolds(root.Home(), rootSecret)) << "a root-only file was copied out";
  EXPECT_FALSE(AnyFileHolds(root.Home(), strangerSecret)) << "a stranger's file was copied out";
}

}  // namespace hostile
