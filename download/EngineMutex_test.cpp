#include "download/EngineMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "download/testing/EngineRoot.h"
#include "testing/ScopedEnv.h"

namespace {

TEST(EngineMutexTest, GuardsACounterAcrossThreadsAndLocksAnyNumberOfTimes) {
  testing_support::EngineRoot root;
  EngineMutex mutex;
  mutex.init();
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard<EngineMutex> hold(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(40000, counter);
  mutex.destroy();
}

// A lock that fails leaves nothing guarded: the process ends, and the exit
// code names the operation.
TEST(EngineMutexTest, DestroyingAHeldMutexEndsTheProcessWithItsCode) {
  testing_support::EngineRoot root;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child destroys a held mutex on purpose; ThreadSanitizer would report
  // that and end it with its own code before destroy could fail.
  testing_support::ScopedEnv tsan("TSAN_OPTIONS", "report_destroy_locked=0");
  EXPECT_EXIT(
      {
        EngineMutex mutex;
        mutex.init();
        mutex.lock();
        mutex.destroy();
      },
      testing::ExitedWithCode(256 - 24), "");
}

}  // namespace
