// A run's start removes what killed runs left in the shared temporary
// folders: their single-file downloads' folders and their channels' pipes.
// Run as root (an administrator's run), it takes root's own leftovers only:
// a stranger's look-alikes stay, and so does whatever their links lead to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "foundation/utils/StringUtils.h"
#include "installer/InstallerMain.h"
#include "testing/EndedProcess.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using testing_support::RunAs;

std::string NewGuid() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return guid;
}

// A FIFO last written an hour ago, as a killed run's; 0 when made.
int OldFifo(const std::string& path) {
  const timespec anHourAgo{time(nullptr) - 3600, 0};
  const timespec times[2] = {anHourAgo, anHourAgo};
  return mkfifo(path.c_str(), 0600) == 0 &&
                 utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : 1;
}

bool Present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

}  // namespace

void PlayPlantedLeftovers(HostileRoot& root) {
  const pid_t ended = testing_support::EndedProcess();
  ASSERT_GT(ended, 0);
  const std::string fetch = root.Under("tmp/oqv-fetch-" + std::to_string(ended) + "-");
  const std::string rootsFetch = fetch + NewGuid();
  const std::string strangersFetch = fetch + NewGuid();
  const std::string linkedFetch = fetch + NewGuid();
  const std::string rootsChannel = "/tmp/" + NewGuid();
  const std::string strangersChannel = "/tmp/" + NewGuid();
  const std::string linkedChannel = "/tmp/" + NewGuid();
  const std::string rootsTarget = "/tmp/quorvane-hostile-target-" + NewGuid();

  // Root's own: what its killed run left, and what the stranger's links aim at.
  root.MakeFolder("protected", 0, 0, 0755);
  testing_support::WriteFile(root.Under("protected/config"), "root's");
  ASSERT_EQ(mkdir(rootsFetch.c_str(), 0700), 0);
  testing_support::WriteFile(rootsFetch + "/part.txpdownload", "part");
  ASSERT_EQ(OldFifo(rootsChannel + "_IN"), 0);
  ASSERT_EQ(OldFifo(rootsChannel + "_OUT"), 0);
  ASSERT_EQ(OldFifo(rootsTarget), 0);

  // The stranger's look-alikes of a killed run's leftovers.
  ASSERT_EQ(
      RunAs(root.stranger(),
            [&] {
              return mkdir(strangersFetch.c_str(), 0755) == 0 &&
                             symlink(root.Under("protected").c_str(), linkedFetch.c_str()) == 0 &&
                             OldFifo(strangersChannel + "_IN") == 0 &&
                             OldFifo(strangersChannel + "_OUT") == 0 &&
                             symlink(rootsTarget.c_str(), (linkedChannel + "_IN").c_str()) == 0
                         ? 0
                         : 1;
            }),
      0);

  RemoveWhatKilledRunsLeft();

  EXPECT_FALSE(Present(rootsFetch)) << "root's own leftovers stayed";
  EXPECT_FALSE(Present(rootsChannel + "_IN"));
  EXPECT_FALSE(Present(rootsChannel + "_OUT"));
  EXPECT_TRUE(Present(strangersFetch));
  EXPECT_TRUE(Present(linkedFetch));
  EXPECT_EQ(testing_support::ReadFile(root.Under("protected/config")), "root's");
  EXPECT_TRUE(Present(strangersChannel + "_IN"));
  EXPECT_TRUE(Present(strangersChannel + "_OUT"));
  EXPECT_TRUE(Present(linkedChannel + "_IN"));
  EXPECT_TRUE(Present(rootsTarget));
  for (const std::string& path :
       {strangersChannel + "_IN", strangersChannel + "_OUT", linkedChannel + "_IN", rootsTarget})
    unlink(path.c_str());
}

}  // namespace hostile
