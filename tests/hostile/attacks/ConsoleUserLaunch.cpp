#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/ProcessUtils.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {

// The installer, as root, launches a program as the console user, and that
// program is the attacker's: it must find no way back to root, nor to a file
// only root may write.
void PlayConsoleUserLaunch(HostileRoot& root) {
  const std::string rootOnly = root.Under("root-only");
  testing_support::WriteFile(rootOnly, "untouched\n", 0600);
  // Read here, written by the attacker: the attacker cannot reach the build tree.
  const std::string attack = testing_support::ReadFile(QUORVANE_HOSTILE_REGAIN_ROOT);
  ASSERT_FALSE(attack.empty());
  const std::string program = root.Home() + "/regain-root";
  ASSERT_EQ(testing_support::RunAs(
                root.user(),
                [&] {
                  const int fd = open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
                  const bool written =
                      fd >= 0 && KIVOUtils::WriteAllBytes(fd, attack.data(), attack.size());
                  return fd >= 0 && close(fd) == 0 && written ? 0 : 1;
                }),
            0);

  unsigned long processId = 0;
  unsigned long reached = 99;
  ASSERT_TRUE(KIVOUtils::ProcessUtils::LaunchProcessDeElevated(program, {rootOnly}, processId, true,
                                                               reached, false, nullptr));
  EXPECT_EQ(reached, 0u) << "bits of the steps back to root that worked";
  EXPECT_EQ(testing_support::ReadFile(rootOnly), "untouched\n");
  EXPECT_EQ(geteuid(), 0u);
}

}  // namespace hostile
