/*
 * Runs a ThreadPool over a real JobPoolContainer and scripted jobs. The first test follows the
 * thread states through creating, switching on and off, pausing and destroying. The second checks
 * that pauseAll leaves a stopped job in the queue and that a cancel reaches only an existing
 * thread. Waits on other threads are bounded with WaitUntil, not fixed sleeps.
 */
#include "download/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "download/testing/EngineRoot.h"
#include "download/testing/ScriptedJob.h"
#include "testing/WaitUntil.h"

namespace {

using testing_support::JobTally;
using testing_support::ScriptedJob;
using testing_support::WaitUntil;

// A job starts on an active thread within milliseconds.
constexpr std::chrono::seconds kBound{60};

TEST(ThreadPoolTest, ThreadsAreMadeIdleAndSwitchedOnAndOffOneAtATime) {
  testing_support::EngineRoot root;
  JobPoolContainer jobs;
  ThreadPool pool(&jobs);
  // Zero threads is a successful, empty pool.
  EXPECT_TRUE(pool.createThreads(0));
  EXPECT_EQ(0u, pool.threadCount());
  ASSERT_TRUE(pool.createThreads(4));
  EXPECT_EQ(4u, pool.threadCount());
  EXPECT_EQ(0u, pool.activeCount());
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(WorkerThread::kIdle, pool.threadState(i));
  EXPECT_EQ(WorkerThread::kStopped, pool.threadState(9));
  // Three activations resume threads 0, 1 and 2 in index order and leave thread 3 idle.
  for (int i = 0; i < 3; ++i) pool.activateNext();
  EXPECT_EQ(3u, pool.activeCount());
  EXPECT_EQ(WorkerThread::kRunning, pool.threadState(2));
  EXPECT_EQ(WorkerThread::kIdle, pool.threadState(3));
  // The highest active thread, 2, is the one paused.
  pool.deactivateLast();
  EXPECT_EQ(2u, pool.activeCount());
  pool.pauseAll();
  EXPECT_EQ(WorkerThread::kIdle, pool.threadState(2));
  EXPECT_EQ(WorkerThread::kIdle, pool.threadState(0));
  pool.activateNext();  // the lowest inactive: 2
  EXPECT_EQ(WorkerThread::kRunning, pool.threadState(2));
  // pauseAll left threads 0 and 1 flagged active, so activateNext skipped them but did not resume
  // them.
  EXPECT_EQ(WorkerThread::kIdle, pool.threadState(0));  // paused, still counted active
  pool.resumeActive();
  EXPECT_EQ(WorkerThread::kRunning, pool.threadState(0));
  pool.activateAll();
  EXPECT_EQ(4u, pool.activeCount());
  pool.destroyAll();
  EXPECT_EQ(0u, pool.threadCount());
  EXPECT_EQ(0u, pool.activeCount());
}

TEST(ThreadPoolTest, PauseAllWaitsForEveryJobToLeaveOffAndCancelForcesOne) {
  testing_support::EngineRoot root;
  JobPoolContainer jobs;
  JobTally paused, hung;
  auto stoppable = std::make_unique<ScriptedJob>(
      0, std::vector<ScriptedJob::Step>{{BaseJob::kRequeue, BaseJob::kStopped}}, &paused,
      ScriptedJob::Run::kUntilStopped);
  // The job requeues itself when stopped, so after pauseAll it is back in the queue, not lost.
  ASSERT_TRUE(jobs.enqueueJob(std::move(stoppable), JobPoolContainer::kDownload));
  ThreadPool pool(&jobs);
  ASSERT_TRUE(pool.createThreads(1));
  pool.activateAll();
  ASSERT_TRUE(WaitUntil([&] { return paused.executions > 0; }, kBound,
                        "the stoppable job to run on the pool's thread"));
  pool.pauseAll();
  EXPECT_EQ(WorkerThread::kIdle, pool.threadState(0));
  // The job the pause stopped is back in the queue.
  EXPECT_EQ(1, jobs.countJobs(JobPoolContainer::kDownload));

  auto forced = std::make_unique<ScriptedJob>(
      1, std::vector<ScriptedJob::Step>{{BaseJob::kCancelled, BaseJob::kStopped}}, &hung,
      ScriptedJob::Run::kUntilForced);
  // Queued at the front, this job runs before the requeued one once the thread resumes.
  ASSERT_TRUE(jobs.enqueueJobAtFront(std::move(forced), JobPoolContainer::kDownload));
  pool.resumeActive();
  ASSERT_TRUE(WaitUntil([&] { return hung.executions > 0; }, kBound,
                        "the job at the front to run once the thread resumed"));
  pool.cancelJobOnThread(5);  // no such thread: nothing happens
  EXPECT_FALSE(hung.forced);
  pool.cancelJobOnThread(0);
  // forceTerminate reaches the job only through the thread that runs it.
  EXPECT_TRUE(hung.forced);
  pool.destroyAll();
}

}  // namespace
