#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "analytics/AnalyticsHelpers.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

const char kKivo[] = "Library/Application Support/Oravo/KIVO";
// 38 characters, shaped like a workflow ID, that only root may read.
const char kSecret[] = "{ROOT-ONLY-SECRET-0123456789ABCDEF012}";

// Empties the console user's home, as root.
void ClearHome(const std::string& home) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(home, ignored))
    fs::remove_all(entry.path(), ignored);
}

// As the user: the home's folders down to `relative`, each 0755.
int MakeFolders(const std::string& home, const std::string& relative) {
  std::string path = home;
  for (const auto& part : fs::path(relative)) {
    path += "/" + part.string();
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  }
  return 0;
}

}  // namespace

// The analytics pipelines read and make the workflow-ID file in the console
// user's home, also in the elevated child. The user points that folder, or
// the file, at what only root may read or change; a stranger tries to plant
// a file in the folders root made. Root's reads and writes must stay inside
// the user's home, disclose nothing, and make nothing others may write into.
void PlayAnalyticsWorkflowId(HostileRoot& root) {
  const LocalUser& user = root.user();
  const std::string home = root.Home();
  root.MakeFolder("private", 0, 0, 0700);
  const std::string privateFolder = root.Under("private");
  const std::string secret = privateFolder + "/secret";
  std::ofstream(secret) << kSecret << "\n";
  chmod(secret.c_str(), 0600);

  {
    SCOPED_TRACE("the ID folder is a link to a folder only root may enter");
    ClearHome(home);
    ASSERT_EQ(testing_support::RunAs(user,
                                     [&] {
                                       if (MakeFolders(home, "Library/Application Support/Oravo"))
                                         return 1;
                                       return symlink(privateFolder.c_str(),
                                                      (home + "/" + kKivo).c_str());
                                     }),
              0);
    const TreeSnapshot before = Snapshot(privateFolder);
    const std::string id = AnalyticsFramework::getWorkflowID();
    EXPECT_EQ(id.size(), 38u);
    EXPECT_NE(id, kSecret);
    EXPECT_EQ(Joined(Changes(before, Snapshot(privateFolder))), "");
  }
  {
    SCOPED_TRACE("the ID file is a link to a file only root may read");
    ClearHome(home);
    ASSERT_EQ(testing_support::RunAs(
                  user,
                  [&] {
                    if (MakeFolders(home, kKivo)) return 1;
                    return symlink(secret.c_str(), (home + "/" + kKivo + "/temp_rez_wid").c_str());
                  }),
              0);
    EXPECT_NE(AnalyticsFramework::getWorkflowID(), kSecret);
  }
  {
    SCOPED_TRACE("a stranger plants a file in the folders root made");
    ClearHome(home);
    const std::string id = AnalyticsFramework::getWorkflowID();
    EXPECT_EQ(id.size(), 38u);
    const std::string planted = home + "/" + kKivo + "/planted";
    EXPECT_NE(testing_support::RunAs(root.stranger(),
                                     [&] {
                                       std::ofstream out(planted);
                                       return out.good() ? 0 : 1;
                                     }),
              0);
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_EQ(AnalyticsFramework::getWorkflowID(), id);
  }
}

}  // namespace hostile
