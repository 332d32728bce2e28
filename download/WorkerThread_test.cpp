/*
 * Tests WorkerThread against a JobPoolContainer holding ScriptedJobs, whose scripted answers
 * decide whether a job runs again, is dropped or goes back to its queue, while a JobTally records
 * what befell each job. Every test keeps one order: enqueue, init, run (the thread starts idle),
 * resume, wait with Eventually, then close. Each case builds its own EngineRoot, so the engine's
 * process-wide log is made afresh in that case's folder.
 */
#include "download/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "download/testing/EngineRoot.h"
#include "download/testing/ScriptedJob.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::JobTally;
using testing_support::ScriptedJob;
using Step = ScriptedJob::Step;

// Waits up to 60 s for `done`.
template <typename Done>
bool Eventually(Done done) {
  // Polls every 2 ms until the deadline; answering false lets an ASSERT fail instead of the test
  // hanging when the worker never gets there.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// In each case here the expected execution count equals the number of script steps: the retry case
// runs its two steps, the other two run one each.
TEST(WorkerThreadTest, JobsGoBackToTheFrontOfTheirQueueOrAreDroppedAsTheyAnswer) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    int executions;   // before the job waits in its queue
    bool requeued;    // it is back in the queue at the end (else deleted)
    bool threadIdle;  // the thread went idle
  };
  const Case cases[] = {
      {"a retry runs again",
       {{BaseJob::kRetry, BaseJob::kStopped}, {BaseJob::kDone, BaseJob::kFinished}},
       2,
       false,
       false},
      {"a failed job is dropped", {{BaseJob::kRetry, BaseJob::kFailed}}, 1, false, false},
      {"a back-off idles the thread",
       {{BaseJob::kRequeue, BaseJob::kBackOffWaiting}},
       1,
       true,
       true},
  };
  // Each case gets its own root, pool, tally and thread, so no job or state carries over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::EngineRoot root;
    JobPoolContainer pool;
    JobTally tally;
    auto job = std::make_unique<ScriptedJob>(7, c.script, &tally);
    // The job is queued before the thread starts, so its first take after resume finds it.
    ASSERT_TRUE(pool.enqueueJob(std::move(job), JobPoolContainer::kSerialization));
    WorkerThread thread;
    ASSERT_TRUE(thread.init(JobPoolContainer::kSerialization, &pool));
    ASSERT_TRUE(thread.run());
    // run leaves the thread idle; nothing executes until resume.
    EXPECT_EQ(WorkerThread::kIdle, thread.state());
    thread.resume();
    // A requeued job is never deleted, so its tally never shows gone; the wait is on the thread
    // going idle instead.
    if (c.requeued) {
      ASSERT_TRUE(Eventually([&] { return thread.state() == WorkerThread::kIdle; }));
      EXPECT_EQ(1, pool.countJobs(JobPoolContainer::kSerialization));
      EXPECT_EQ(c.executions, tally.executions);
    } else {
      // A dropped job is deleted, which the tally records as gone.
      ASSERT_TRUE(Eventually([&] { return tally.gone.load(); }));
      EXPECT_EQ(c.executions, tally.executions);
      EXPECT_EQ(0, pool.countJobs(JobPoolContainer::kSerialization));
    }
    // After close the thread is stopped for good, so pause and resume both refuse.
    thread.close();
    EXPECT_EQ(WorkerThread::kStopped, thread.state());
    EXPECT_FALSE(thread.pause());
    EXPECT_FALSE(thread.resume());
  }
}

// The first job retries once and then finishes; the second fails once and is dropped.
TEST(WorkerThreadTest, ARetriedJobIsResetAndTakenAgainFirst) {
  testing_support::EngineRoot root;
  JobPoolContainer pool;
  JobTally first, later;
  auto retried = std::make_unique<ScriptedJob>(
      1,
      std::vector<Step>{{BaseJob::kRetry, BaseJob::kStopped}, {BaseJob::kDone, BaseJob::kFinished}},
      &first);
  auto second = std::make_unique<ScriptedJob>(
      2, std::vector<Step>{{BaseJob::kRetry, BaseJob::kFailed}}, &later);
  ASSERT_TRUE(pool.enqueueJob(std::move(retried), JobPoolContainer::kSerialization));
  ASSERT_TRUE(pool.enqueueJob(std::move(second), JobPoolContainer::kSerialization));
  WorkerThread thread;
  ASSERT_TRUE(thread.init(JobPoolContainer::kSerialization, &pool));
  ASSERT_TRUE(thread.run());
  thread.resume();
  // Waiting for the second job to go is enough: with the retry put back at the front of the queue,
  // the first job has finished and gone by then.
  ASSERT_TRUE(Eventually([&] { return later.gone.load(); }));
  // The retry came back before the job queued after it, which failed and
  // was dropped.
  EXPECT_TRUE(first.gone);
  // One reset between its two executions.
  EXPECT_EQ(1, first.resets);
  EXPECT_EQ(2, first.executions);
  EXPECT_EQ(1, later.executions);
  thread.close();
}

// A job that ignores its stop is forced after about 3 s; one that stops
// lets close return at once.
TEST(WorkerThreadTest, CloseForcesAJobThatDoesNotStop) {
  // The same setup twice: a job that ends when asked to stop, and one that ends only when forced.
  for (const auto run : {ScriptedJob::Run::kUntilStopped, ScriptedJob::Run::kUntilForced}) {
    testing_support::EngineRoot root;
    JobPoolContainer pool;
    JobTally seen;
    auto job = std::make_unique<ScriptedJob>(
        3, std::vector<Step>{{BaseJob::kCancelled, BaseJob::kStopped}}, &seen, run);
    ASSERT_TRUE(pool.enqueueJob(std::move(job), JobPoolContainer::kDownload));
    WorkerThread thread;
    ASSERT_TRUE(thread.init(JobPoolContainer::kDownload, &pool));
    ASSERT_TRUE(thread.run());
    // Set after run but before resume; the job receives it as its thread number, checked below
    // through lastThread.
    thread.setThreadIndex(4);
    thread.resume();
    // close waits until the job is executing, so there is a job for it to stop.
    ASSERT_TRUE(Eventually([&] { return seen.executions == 1; }));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(thread.close());
    const auto took = Clock::now() - start;
    if (run == ScriptedJob::Run::kUntilStopped) {
      EXPECT_LT(took, std::chrono::seconds(1));
      EXPECT_FALSE(seen.forced);
    } else {
      // 2900 ms allows slack around the roughly 3 s grace, and the 8 s bound keeps this below the
      // 10 s join deadline.
      EXPECT_GE(took, std::chrono::milliseconds(2900));
      EXPECT_LT(took, std::chrono::seconds(8));
      EXPECT_TRUE(seen.forced);
    }
    EXPECT_EQ(4u, seen.lastThread);
    // The job the thread held goes back to its queue.
    EXPECT_EQ(1, pool.countJobs(JobPoolContainer::kDownload));
  }
}

// 2 is not a kind init accepts, and a valid kind without a pool fails as well; with init never
// succeeding, run refuses.
TEST(WorkerThreadTest, AThreadWithoutAKindOrPoolIsRefused) {
  testing_support::EngineRoot root;
  JobPoolContainer pool;
  WorkerThread thread;
  EXPECT_FALSE(thread.init(2, &pool));
  EXPECT_FALSE(thread.init(0, nullptr));
  EXPECT_FALSE(thread.run());
}

}  // namespace
