#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace testing_support {

// Polls `done` every few milliseconds until it holds; fails, naming `what`
// was waited for, when `bound` passed first. The bound only proves the wait
// ends: give one several times what the wait takes on a busy machine.
template <class Done>
::testing::AssertionResult WaitUntil(Done done, std::chrono::milliseconds bound,
                                     const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure()
             << "waited " << bound.count() / 1000.0 << " s for " << what << " in vain";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
