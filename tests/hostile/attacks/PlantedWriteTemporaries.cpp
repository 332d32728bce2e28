// Root's file writes first remove what its killed writes left in the folder
// they write, the console user's home and the shared temporary folder
// included. There the user and a stranger plant look-alikes of those
// leftovers: their own files, links to a root-only file and to root's own
// leftover elsewhere, a pipe, a folder, and a second name of root's
// leftover where the system allows one. Root takes its own dead leftovers
// only, follows no link, waits on nothing, and leaves every look-alike and
// everything they point at as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/BoundedRun.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

using testing_support::RunAs;

// A write that waits on a pipe waits for ever; a few seconds tell it apart.
const Bounds kBounds{std::chrono::seconds(5), size_t{1} << 30};

// A name the atomic writer gives its temporary files.
std::string TemporaryName() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return ".qv-write-" + guid;
}

// Plants, as `attacker`, look-alikes of leftovers in `folder`, pointing at
// `rootsFile` and `rootsLeftover`; answers their paths.
std::vector<std::string> PlantLookAlikes(const LocalUser& attacker, const std::string& folder,
                                         const std::string& rootsFile,
                                         const std::string& rootsLeftover) {
  const std::vector<std::string> planted = {
      folder + "/" + TemporaryName(), folder + "/" + TemporaryName(),
      folder + "/" + TemporaryName(), folder + "/" + TemporaryName(),
      folder + "/" + TemporaryName(), folder + "/" + TemporaryName()};
  const int made = RunAs(attacker, [&] {
    const int own = open(planted[0].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (own < 0 || write(own, "theirs", 6) != 6 || close(own) != 0 ||
        symlink(rootsFile.c_str(), planted[1].c_str()) != 0 ||
        symlink(rootsLeftover.c_str(), planted[2].c_str()) != 0 ||
        mkfifo(planted[3].c_str(), 0644) != 0 || mkdir(planted[4].c_str(), 0755) != 0)
      return 1;
    testing_support::WriteFile(planted[4] + "/inside", "theirs");
    // Refused where links to others' files are protected, as here.
    (void)link(rootsLeftover.c_str(), planted[5].c_str());
    return 0;
  });
  EXPECT_EQ(made, 0) << "could not plant in " << folder;
  return planted;
}

}  // namespace

void PlayPlantedWriteTemporaries(HostileRoot& root) {
  root.MakeFolder("protected", 0, 0, 0755);
  const std::string rootsFile = root.Under("protected/config");
  const std::string rootsLeftover = root.Under("protected/" + TemporaryName());
  testing_support::WriteFile(rootsFile, "root's");
  testing_support::WriteFile(rootsLeftover, "root's leftover elsewhere");
  // What root's own killed writes left where it writes now.
  const std::string home = root.Home();
  const std::string tmp = root.Under("tmp");
  const std::string deadInHome = home + "/" + TemporaryName();
  const std::string deadInTmp = tmp + "/" + TemporaryName();
  testing_support::WriteFile(deadInHome, "half");
  testing_support::WriteFile(deadInTmp, "half");

  std::vector<std::string> planted = PlantLookAlikes(root.user(), home, rootsFile, rootsLeftover);
  for (const std::string& path : PlantLookAlikes(root.stranger(), tmp, rootsFile, rootsLeftover))
    planted.push_back(path);
  std::map<std::string, TreeSnapshot> before;
  for (const std::string& path : planted) before[path] = Snapshot(path);
  const TreeSnapshot protectedBefore = Snapshot(root.Under("protected"));

  const int wrote = RunBounded(kBounds, [&] {
    return KIVOUtils::FileUtils::CreateFileWithContentAtPath(home + "/written.txt", "written") &&
                   KIVOUtils::FileUtils::CreateFileWithContentAtPath(tmp + "/written.txt",
                                                                     "written")
               ? 0
               : 1;
  });
  EXPECT_EQ(wrote, 0) << "root's writes failed or hung";
  EXPECT_EQ(testing_support::ReadFile(home + "/written.txt"), "written");
  EXPECT_FALSE(std::filesystem::exists(deadInHome)) << "root's own leftover stayed";
  EXPECT_FALSE(std::filesystem::exists(deadInTmp)) << "root's own leftover stayed";
  for (const std::string& path : planted) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Changes(before[path], Snapshot(path)), std::vector<std::string>{});
  }
  EXPECT_EQ(Changes(protectedBefore, Snapshot(root.Under("protected"))),
            std::vector<std::string>{});
}

}  // namespace hostile
