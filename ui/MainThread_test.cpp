#include "ui/MainThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tasks handed from the main thread, before and while the loop runs, keep
// their order; one handed by a running task runs after it, not inside it.
TEST(MainThread, TasksRunInTheOrderHandedAndNeverInsideAnother) {
  MainThread mainThread;
  std::vector<std::string> ran;
  mainThread.post([&] {
    ran.push_back("first begins");
    mainThread.post([&] { ran.push_back("handed by first"); });
    ran.push_back("first ends");
  });
  mainThread.post([&] { ran.push_back("second"); });
  mainThread.post([&] { mainThread.quit(); });
  mainThread.run();
  const std::vector<std::string> expected = {"first begins", "first ends", "second",
                                             "handed by first"};
  EXPECT_EQ(ran, expected);
}

// Quit lets what came before it run and nothing after it; what is left is
// dropped with the loop, unrun.
TEST(MainThread, QuitEndsTheLoopAfterWhatCameBefore) {
  std::vector<std::string> ran;
  auto tracker = std::make_shared<int>(0);
  {
    MainThread mainThread;
    mainThread.post([&] { ran.push_back("before"); });
    mainThread.quit();
    mainThread.post([&, tracker] { ran.push_back("after"); });
    mainThread.run();
    EXPECT_EQ(tracker.use_count(), 2);  // the unrun task is still held
  }
  EXPECT_EQ(ran, std::vector<std::string>{"before"});
  EXPECT_EQ(tracker.use_count(), 1);
  // A later loop on the same context does not run the dropped task.
  MainThread next;
  next.quit();
  next.run();
  EXPECT_EQ(ran, std::vector<std::string>{"before"});
}

// Another thread's quit, handed while the loop runs, ends it.
TEST(MainThread, QuitFromAnotherThreadEndsTheLoop) {
  MainThread mainThread;
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::thread other([&] {
    mainThread.post([&] { ranOn = std::this_thread::get_id(); });
    mainThread.quit();
  });
  mainThread.run();
  other.join();
  EXPECT_EQ(ranOn, mainId);
}

}  // namespace
