#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "testing/SkipOutsideCI.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

const Attack kAttacks[] = {
    {"log_link_race", PlayLogLinkRace},
    {"second_users_home", PlaySecondUsersHome},
    {"console_user_launch", PlayConsoleUserLaunch},
    {"swap_between_check_and_load", PlaySwapBetweenCheckAndLoad},
    {"helper_socket", PlayHelperSocket},
    {"elevated_dmg_delete", PlayElevatedDmgDelete},
    {"foreign_pipes", PlayForeignPipes},
    {"planted_lock_sets", PlayPlantedLockSets},
    {"planted_lock_sets_user_run", PlayPlantedLockSetsUserRun},
    {"entity_amplification", PlayEntityAmplification},
    {"fifos_in_place_of_files", PlayFifosInPlaceOfFiles},
    {"extraction_link_swap", PlayExtractionLinkSwap},
    {"analytics_workflow_id", PlayAnalyticsWorkflowId},
    {"identity_library_swap", PlayIdentityLibrarySwap},
    {"core_library_swap", PlayCoreLibrarySwap},
    {"planted_install_helper", PlayPlantedInstallHelper},
    {"setup_tool_payload", PlaySetupToolPayload},
    {"setup_tool_from_the_copy", PlaySetupToolFromTheCopy},
    {"planted_leftovers", PlayPlantedLeftovers},
};

class RootBoundaryTest : public ::testing::TestWithParam<Attack> {};

TEST_P(RootBoundaryTest, AttackerReachesNothing) {
  std::string why;
  if (!HostileRoot::CanStage(why)) SKIP_OUTSIDE_CI() << why;
  HostileRoot root;
  GetParam().play(root);
}

INSTANTIATE_TEST_SUITE_P(Attacks, RootBoundaryTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace hostile
