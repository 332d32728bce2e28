#pragma once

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

// Each attacks/*.cpp file defines its plays; RootBoundary_test.cpp lists
// them all in its one table.
void PlayEntityAmplification(HostileRoot& root);
void PlayFifosInPlaceOfFiles(HostileRoot& root);

}  // namespace hostile
