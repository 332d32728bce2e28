#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/hostile/Attack.h"
#include "tests/hostile/RootSetUpSteps.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

// Links the console user plants in their own home before a run as root.
struct Plant {
  const char* name;
  std::vector<std::string> folders;                        // made first, below the home
  std::vector<std::pair<std::string, std::string>> links;  // home path -> stranger's home path
  std::string made;  // what root's run still makes below the home, elsewhere
};

const char kSupport[] = "Library/Application Support";

// Empties the console user's home, as root.
void ClearHome(const std::string& home) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(home, ignored))
    fs::remove_all(entry.path(), ignored);
}

}  // namespace

// The console user points the folders root fills in their home (the logs, the
// installer's log folder, the support, preferences and personal-data folders)
// at a stranger's home: root's run must leave that home as it was, and what
// it makes in the user's home must be the user's.
void PlaySecondUsersHome(HostileRoot& root) {
  const LocalUser& user = root.user();
  const LocalUser& stranger = root.stranger();
  const std::string home = root.Home();
  const std::string strangerHome = root.Under("Users/" + stranger.name);
  root.MakeFolder("Users/" + stranger.name, stranger.uid, stranger.gid, 0755);
  for (const char* folder : {"Logs", "Quorvane", "Oravo", "KIVO", "PII"})
    root.MakeFolder("Users/" + stranger.name + "/" + folder, stranger.uid, stranger.gid, 0755);
  const std::string support = kSupport;
  const std::string log = "Library/Logs/Quorvane/OQV/DIZ.log";
  const std::string workflowId = support + "/Oravo/KIVO/temp_rez_wid";
  const Plant plants[] = {
      {"logs folder", {"Library"}, {{"Library/Logs", "Logs"}}, workflowId},
      {"installer's log folder",
       {"Library", "Library/Logs"},
       {{"Library/Logs/Quorvane", "Quorvane"}},
       workflowId},
      {"support folder", {"Library", support}, {{support + "/Oravo", "Oravo"}}, log},
      {"preferences and personal-data folders",
       {"Library", support, support + "/Oravo"},
       {{support + "/Oravo/KIVO", "KIVO"}, {support + "/Oravo/PII", "PII"}},
       log},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    ClearHome(home);
    const int planted = testing_support::RunAs(user, [&] {
      for (const std::string& folder : plant.folders)
        if (mkdir((home + "/" + folder).c_str(), 0700) != 0) return 1;
      for (const auto& [link, aim] : plant.links)
        if (symlink((strangerHome + "/" + aim).c_str(), (home + "/" + link).c_str()) != 0) return 2;
      return 0;
    });
    ASSERT_EQ(planted, 0);
    const TreeSnapshot strangerBefore = Snapshot(strangerHome);

    RunRootSetUpSteps();

    EXPECT_EQ(Joined(Changes(strangerBefore, Snapshot(strangerHome))), "");
    const TreeSnapshot made = Snapshot(home);
    EXPECT_EQ(Joined(NotOwnedBy(made, user.uid, user.gid)), "");
    EXPECT_EQ(made.count(plant.made), 1u) << plant.made << ": the run went on elsewhere";
  }
}

}  // namespace hostile
