#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testing_support {

// Whether this runs in continuous integration (CI=true, as CI services set
// it), where every test must run.
inline bool InContinuousIntegration() {
  const char* value = std::getenv("CI");
  return value != nullptr && (std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0);
}

}  // namespace testing_support

// For a test that cannot run here, as GTEST_SKIP() is, with the reason
// streamed after it: "SKIP_OUTSIDE_CI() << "needs root";". Outside CI the
// test skips; in CI it fails, naming what was missing: a CI that skipped the
// tests that matter most would pass while hiding a fault.
#define SKIP_OUTSIDE_CI()                                                                      \
  return GTEST_MESSAGE_(                                                                       \
      ::testing_support::InContinuousIntegration() ? "CI=true and this test cannot run here: " \
                                                   : "",                                       \
      ::testing_support::InContinuousIntegration() ? ::testing::TestPartResult::kFatalFailure  \
                                                   : ::testing::TestPartResult::kSkip)
