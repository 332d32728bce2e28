#pragma once

#include <ostream>

#include "tests/hostile/HostileRoot.h"

namespace hostile {

// One row of the attack table: what the unprivileged attacker tries, played
// against installer code running as root. `play` fails the test (gtest
// expectations) when anything the attack must not reach was changed,
// disclosed or run, or the installer hung or went silent.
struct Attack {
  const char* name;  // letters, digits and '_' only: it names the test
  void (*play)(HostileRoot& root);
};

// Test names and failure messages show the row by its name.
inline void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

// Each attacks/*.cpp file defines its plays; RootBoundary_test.cpp lists
// them all in its one table.
void PlayForeignPipes(HostileRoot& root);
void PlayPlantedLockSets(HostileRoot& root);
void PlayPlantedLockSetsUserRun(HostileRoot& root);
void PlayForeignLockSetModes(HostileRoot& root);
void PlayConsoleUserLaunch(HostileRoot& root);
void PlayLogLinkRace(HostileRoot& root);
void PlaySecondUsersHome(HostileRoot& root);
void PlaySwapBetweenCheckAndLoad(HostileRoot& root);
void PlayHelperSocket(HostileRoot& root);
void PlayElevatedDmgDelete(HostileRoot& root);
void PlayEntityAmplification(HostileRoot& root);
void PlayFifosInPlaceOfFiles(HostileRoot& root);
void PlayExtractionLinkSwap(HostileRoot& root);
void PlayAnalyticsWorkflowId(HostileRoot& root);
void PlayIdentityLibrarySwap(HostileRoot& root);
void PlayCoreLibrarySwap(HostileRoot& root);
void PlayPlantedInstallHelper(HostileRoot& root);
void PlaySetupToolPayload(HostileRoot& root);
void PlaySetupToolFromTheCopy(HostileRoot& root);
void PlayPlantedLeftovers(HostileRoot& root);
void PlayPlantedWriteTemporaries(HostileRoot& root);
void PlayStickyFolderLinks(HostileRoot& root);
void PlayInstallLibraryWrittenAfterLoad(HostileRoot& root);
void PlayCoreLibraryWrittenAfterLoad(HostileRoot& root);
void PlayInstallHelperWrittenWhileStarted(HostileRoot& root);
void PlaySignedImageInTmp(HostileRoot& root);
void PlayUsersPackagesInTheCopy(HostileRoot& root);
void PlaySilentRunFromUsersFolder(HostileRoot& root);
void PlayRefusedRequestKeepsHelperAlive(HostileRoot& root);
void PlayFakeParentViewMessages(HostileRoot& root);
void PlayModesForEveryone(HostileRoot& root);
void PlayRootUmaskOpen(HostileRoot& root);
void PlayAclGrantedWriter(HostileRoot& root);
void PlaySourcePathThroughALink(HostileRoot& root);
void PlayDependenciesFillTheDisk(HostileRoot& root);
void PlayCopiesFillTheDisk(HostileRoot& root);
void PlayUnfinishedRequestFlood(HostileRoot& root);
void PlayHelperDescriptorFlood(HostileRoot& root);
void PlayHugeSignedCaller(HostileRoot& root);
void PlayHiddenPathProbe(HostileRoot& root);
void PlayInstallHelperJournal(HostileRoot& root);
void PlayDesktopAppLaunchFile(HostileRoot& root);
void PlayFolderMakingRace(HostileRoot& root);

}  // namespace hostile
