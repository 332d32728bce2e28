/*
 * Tests JobPoolContainer: queue order and the separation of kinds, the refusal of a null job,
 * deletion on clear, and both ways waitForJob can return early. Each test builds an EngineRoot
 * first. Jobs are ScriptedJob instances, and an optional JobTally records when a job is deleted.
 */
#include "download/JobPoolContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "download/testing/EngineRoot.h"
#include "download/testing/ScriptedJob.h"

namespace {

using testing_support::JobTally;
using testing_support::ScriptedJob;

// Builds a job with one scripted step; when a tally is given, it lets a test see that the
// container deleted the job.
std::unique_ptr<BaseJob> Job(uint32_t id, JobTally* tally = nullptr) {
  return std::make_unique<ScriptedJob>(
      id, std::vector<ScriptedJob::Step>{{BaseJob::kDone, BaseJob::kFinished}}, tally);
}

TEST(JobPoolContainerTest, EachKindHasItsQueueAndAJobPutAtTheFrontGoesFirst) {
  testing_support::EngineRoot root;
  JobPoolContainer pool;
  std::unique_ptr<BaseJob> taken;
  // An empty queue answers false.
  EXPECT_FALSE(pool.popNextJob(taken, JobPoolContainer::kDownload));
  ASSERT_TRUE(pool.enqueueJob(Job(1), JobPoolContainer::kDownload));
  ASSERT_TRUE(pool.enqueueJob(Job(2), JobPoolContainer::kDownload));
  // This job is put at the front after 1 and 2, so the download queue reads 3, 1, 2.
  ASSERT_TRUE(pool.enqueueJobAtFront(Job(3), JobPoolContainer::kDownload));
  ASSERT_TRUE(pool.enqueueJob(Job(9), JobPoolContainer::kSerialization));
  // The null job is refused and not counted, which is why the download count below is 3 and not 4.
  EXPECT_FALSE(pool.enqueueJob(nullptr, JobPoolContainer::kDownload));
  EXPECT_EQ(3, pool.countJobs(JobPoolContainer::kDownload));
  // The serialization job went to its own queue and does not show in the download count.
  EXPECT_EQ(1, pool.countJobs(JobPoolContainer::kSerialization));
  for (const uint32_t expected : {3u, 1u, 2u}) {
    ASSERT_TRUE(pool.popNextJob(taken, JobPoolContainer::kDownload));
    EXPECT_EQ(expected, taken->jobId());
  }
  EXPECT_FALSE(pool.popNextJob(taken, JobPoolContainer::kDownload));
  ASSERT_TRUE(pool.popNextJob(taken, JobPoolContainer::kSerialization));
  EXPECT_EQ(9u, taken->jobId());
}

TEST(JobPoolContainerTest, ClearDeletesEveryQueuedJob) {
  testing_support::EngineRoot root;
  JobTally first, second;
  JobPoolContainer pool;
  ASSERT_TRUE(pool.enqueueJob(Job(1, &first), JobPoolContainer::kDownload));
  ASSERT_TRUE(pool.enqueueJob(Job(2, &second), JobPoolContainer::kSerialization));
  pool.clear();
  // clear destroyed both jobs, one from each kind's queue.
  EXPECT_TRUE(first.gone);
  EXPECT_TRUE(second.gone);
  EXPECT_EQ(0, pool.countJobs(JobPoolContainer::kDownload));
}

TEST(JobPoolContainerTest, AWaiterWakesForAJobOrWhenToldToStopWaiting) {
  testing_support::EngineRoot root;
  JobPoolContainer pool;
  std::thread putter([&pool] {
    // The putter sleeps first so the main thread is probably already waiting when the job arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)pool.enqueueJob(Job(1), JobPoolContainer::kSerialization);
  });
  const auto start = std::chrono::steady_clock::now();
  pool.waitForJob(JobPoolContainer::kSerialization, std::chrono::seconds(10), [] { return false; });
  // A bound far below the 10-second timeout shows the wait ended on the job and did not time out;
  // 5 seconds leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // waitForJob only waits and does not take the job, so it is still queued.
  EXPECT_EQ(1, pool.countJobs(JobPoolContainer::kSerialization));
  putter.join();

  std::atomic<bool> stop{false};
  std::thread stopper([&pool, &stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag is set before wake, so the waiter's predicate reads true once it is woken.
    stop = true;
    pool.wake(JobPoolContainer::kDownload);
  });
  const auto again = std::chrono::steady_clock::now();
  // No job is ever put on the download queue, so only stopWaiting can end this wait early.
  pool.waitForJob(JobPoolContainer::kDownload, std::chrono::seconds(10),
                  [&stop] { return stop.load(); });
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(5));
  stopper.join();
}

}  // namespace
