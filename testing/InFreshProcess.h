#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/TempRoot.h"

namespace testing_support {

// Runs `body` in a process of its own, started afresh from this test program
// for this test alone (as a death test is), and fails the test when a check
// in it failed; its failures are printed by that process. For code whose
// state is the process's once made (a logger made at its first use, a
// reference held for the process's life): the test then holds whatever ran
// before it in the same program, in any order.
template <class Body>
void InFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        TempRoot::RemoveLiveRoots();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a check failed in the test's own process (above)";
}

}  // namespace testing_support
