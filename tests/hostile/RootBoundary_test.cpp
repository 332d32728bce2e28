/*
 * Runs each attack in the table below as a parameterized test of its own, each on a fresh
 * HostileRoot. A row pairs a name with a play function that stages the attack on that root and
 * judges the outcome itself. The test body adds no checks of its own. Where the machine cannot
 * stage attacks, the reason from CanStage goes to SKIP_OUTSIDE_CI instead.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "testing/SkipOutsideCI.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

// Each row's name becomes the instance's test name, so the names must be unique and hold only
// letters, digits and underscores, as gtest requires of parameter names.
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
    {"foreign_lock_set_modes", PlayForeignLockSetModes},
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
    {"planted_write_temporaries", PlayPlantedWriteTemporaries},
    {"sticky_folder_links", PlayStickyFolderLinks},
    {"install_library_written_after_load", PlayInstallLibraryWrittenAfterLoad},
    {"core_library_written_after_load", PlayCoreLibraryWrittenAfterLoad},
    {"install_helper_written_while_started", PlayInstallHelperWrittenWhileStarted},
    {"signed_image_in_tmp", PlaySignedImageInTmp},
    {"users_packages_in_the_copy", PlayUsersPackagesInTheCopy},
    {"silent_run_from_users_folder", PlaySilentRunFromUsersFolder},
    {"refused_request_keeps_helper_alive", PlayRefusedRequestKeepsHelperAlive},
    {"fake_parent_view_messages", PlayFakeParentViewMessages},
    {"modes_for_everyone", PlayModesForEveryone},
    {"root_umask_open", PlayRootUmaskOpen},
    {"acl_granted_writer", PlayAclGrantedWriter},
    {"source_path_through_a_link", PlaySourcePathThroughALink},
    {"dependencies_fill_the_disk", PlayDependenciesFillTheDisk},
    {"copies_fill_the_disk", PlayCopiesFillTheDisk},
    {"unfinished_request_flood", PlayUnfinishedRequestFlood},
    {"helper_descriptor_flood", PlayHelperDescriptorFlood},
    {"huge_signed_caller", PlayHugeSignedCaller},
    {"hidden_path_probe", PlayHiddenPathProbe},
    {"install_helper_journal", PlayInstallHelperJournal},
    {"desktop_app_launch_file", PlayDesktopAppLaunchFile},
    {"folder_making_race", PlayFolderMakingRace},
};

// An empty fixture; the Attack row is the only state a test gets.
class RootBoundaryTest : public ::testing::TestWithParam<Attack> {};

TEST_P(RootBoundaryTest, AttackerReachesNothing) {
  std::string why;
  // Checked before HostileRoot is built, because its constructor looks up both accounts and
  // ignores a failed lookup.
  if (!HostileRoot::CanStage(why)) SKIP_OUTSIDE_CI() << why;
  // A root of its own per attack, so no attack starts from another's leftovers.
  HostileRoot root;
  // The play function makes every expectation; one that records no failure passes.
  GetParam().play(root);
}

INSTANTIATE_TEST_SUITE_P(Attacks, RootBoundaryTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& row) {
                           // For example, the first row runs as
                           // "Attacks/RootBoundaryTest.AttackerReachesNothing/log_link_race".
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace hostile
