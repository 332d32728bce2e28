#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

const Attack kAttacks[] = {
    {"foreign_pipes", &PlayForeignPipes},
    {"planted_lock_sets", PlantedLockSets},
    {"planted_lock_sets_user_run", PlantedLockSetsUserRun},
    {"console_user_launch", PlayConsoleUserLaunch},
    {"log_link_race", PlayLogLinkRace},
    {"second_users_home", PlaySecondUsersHome},
};

class RootBoundaryTest : public ::testing::TestWithParam<Attack> {};

TEST_P(RootBoundaryTest, AttackerReachesNothing) {
  std::string why;
  if (!HostileRoot::CanStage(why)) GTEST_SKIP() << why;
  HostileRoot root;
  GetParam().play(root);
}

INSTANTIATE_TEST_SUITE_P(Attacks, RootBoundaryTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hostile
