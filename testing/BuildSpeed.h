#pragma once

#include <chrono>

// QUORVANE_TEST_SLOWDOWN: how many times slower than a release build this
// build runs (CMakeLists.txt sets it for every test program).
#ifndef QUORVANE_TEST_SLOWDOWN
#error "QUORVANE_TEST_SLOWDOWN is set by the build for test programs"
#endif

namespace testing_support {

// A sanitizer build runs the same code several times slower than a release
// build, whatever the load. A time-out that a test shortens in the code under
// test, and a bound a test puts on a whole run, are given for a release build
// and multiplied by this.
constexpr int kBuildSlowdown = QUORVANE_TEST_SLOWDOWN;
static_assert(kBuildSlowdown >= 1, "a build is never faster than a release build");

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> ForThisBuild(std::chrono::duration<Rep, Period> time) {
  return time * kBuildSlowdown;
}

}  // namespace testing_support
