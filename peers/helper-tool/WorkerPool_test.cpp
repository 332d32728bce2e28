#include "peers/helper-tool/WorkerPool.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/BuildSpeed.h"

namespace {

using Clock = std::chrono::steady_clock;

// Jobs that wait until the test lets them end, and what ran.
class Gate {
 public:
  void Open() {
    const std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Takes completions on this thread, as the serving thread does, until
// `count` have run or a wide bound has passed; what they appended to `ran`.
std::vector<std::string> RunCompletions(WorkerPool& pool, size_t count,
                                        std::vector<std::string>& ran) {
  const auto deadline = Clock::now() + testing_support::ForThisBuild(std::chrono::seconds(20));
  while (ran.size() < count && Clock::now() < deadline) {
    pollfd entry{pool.WakeFd(), POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    for (const WorkerPool::Completion& completion : pool.TakeFinished()) completion();
  }
  return ran;
}

// A job that appends `name` on the serving thread, once `gate` lets it end.
WorkerPool::Job Named(const std::string& name, std::vector<std::string>& ran, Gate* gate) {
  return [name, &ran, gate]() -> WorkerPool::Completion {
    if (gate != nullptr) gate->Pass();
    return [name, &ran] { ran.push_back(name); };
  };
}

TEST(WorkerPool, AUsersJobsRunOneAtATimeInOrder) {
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(4));
  std::mutex lock;
  int running = 0, most = 0;
  std::vector<std::string> ran;
  for (int i = 0; i < 8; ++i) {
    pool.Submit(7, [&, i]() -> WorkerPool::Completion {
      {
        const std::lock_guard<std::mutex> hold(lock);
        most = std::max(most, ++running);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::lock_guard<std::mutex> hold(lock);
      --running;
      return [&ran, i] { ran.push_back(std::to_string(i)); };
    });
  }
  EXPECT_EQ(RunCompletions(pool, 8, ran),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(most, 1);
}

// One user's jobs that do not end hold another user's back by nothing.
TEST(WorkerPool, AUserWhoseJobsHangHoldsNoOtherBack) {
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(2));
  Gate gate;
  std::vector<std::string> ran;
  for (int i = 0; i < 20; ++i) pool.Submit(65534, Named("flood", ran, &gate));
  pool.Submit(1, Named("first", ran, nullptr));
  pool.Submit(1, Named("second", ran, nullptr));
  EXPECT_EQ(RunCompletions(pool, 2, ran), (std::vector<std::string>{"first", "second"}));
  gate.Open();
  EXPECT_EQ(RunCompletions(pool, 22, ran).size(), 22u);
}

// Users with work take turns: the one who asked second goes second,
// however much the first asked for.
TEST(WorkerPool, UsersTakeTurns) {
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(1));
  Gate gate;
  std::vector<std::string> ran;
  pool.Submit(0, Named("held", ran, &gate));
  for (int i = 0; i < 3; ++i) pool.Submit(1, Named("one", ran, nullptr));
  pool.Submit(2, Named("two", ran, nullptr));
  gate.Open();
  EXPECT_EQ(RunCompletions(pool, 5, ran),
            (std::vector<std::string>{"held", "one", "two", "one", "one"}));
}

// Opens a gate when the job that holds it is dropped.
class OpenWhenDropped {
 public:
  explicit OpenWhenDropped(Gate* gate) : gate_(gate) {}
  ~OpenWhenDropped() { gate_->Open(); }
  OpenWhenDropped(const OpenWhenDropped&) = delete;
  OpenWhenDropped& operator=(const OpenWhenDropped&) = delete;

 private:
  Gate* gate_;
};

TEST(WorkerPool, StopDropsWhatHasNotBegunAndFinishesWhatRuns) {
  WorkerPool pool;
  ASSERT_TRUE(pool.Start(1));
  Gate gate;
  std::vector<std::string> ran;
  std::mutex lock;
  std::condition_variable changed;
  bool begun = false;
  pool.Submit(3, [&]() -> WorkerPool::Completion {
    {
      const std::lock_guard<std::mutex> hold(lock);
      begun = true;
      changed.notify_all();
    }
    gate.Pass();
    return [&ran] { ran.push_back("running"); };
  });
  // The running job ends once this one is dropped.
  pool.Submit(
      4, [&ran, dropped = std::make_shared<OpenWhenDropped>(&gate)]() -> WorkerPool::Completion {
        return [&ran] { ran.push_back("queued"); };
      });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return begun; });
  }
  pool.Stop();
  for (const WorkerPool::Completion& completion : pool.TakeFinished()) completion();
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
}

}  // namespace
